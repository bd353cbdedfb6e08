/*
 * Serves one POST route: the handler takes an analysis slot, collects the form parts as views and
 * lets answerRhythmForm do the work. A wrong form becomes 400, an exception 500, and any JSON
 * answer goes out with 200, including one that reports undecodable audio.
 */
#include "server/rhythm/RhythmModule.h"

#include <httplib.h>

#include "server/http/ConcurrencySlot.h"
#include "server/http/HttpJson.h"
#include "server/http/Log.h"
#include "server/rhythm/AubioBeats.h"
#include "server/rhythm/RhythmRequest.h"

namespace tessaly::server {
namespace {

void sendFailure(httplib::Response& res, int status, const std::string& text) {
  sendJson(res, status, {{"status", "error"}, {"message", text}, {"detail", text}});
}

// The view points into the request's own storage, so it is valid only while the request lives. A
// missing field and an empty one look the same to the caller.
std::string_view part(const httplib::Request& req, const char* name) {
  const auto it = req.files.find(name);
  return it == req.files.end() ? std::string_view() : std::string_view(it->second.content);
}

}  // namespace

void RhythmModule::registerRoutes(Routes& routes) {
  // FFTW's planner is not thread-safe by default, so this runs before a handler can exist on the
  // HTTP pool.
  rhythm::makeFftwPlannerThreadSafe();
  const BodyLimit limit{options_.maxBodyBytes,
                        {{"status", "error"},
                         {"message", "The audio is larger than this server accepts."},
                         {"detail", "The audio is larger than this server accepts."}}};
  routes.post("/analyze-rhythm", limit, [this](const httplib::Request& req, httplib::Response& res) {
    if (!req.is_multipart_form_data()) return sendFailure(res, 400, "Send the audio as multipart/form-data.");
    // The slot is a named local so that it spans decoding, analysis and sending.
    const ConcurrencySlot slot(running_, options_.maxConcurrent);
    if (!slot.taken()) return sendFailure(res, 503, "The server is busy with other rhythm analyses.");
    rhythm::RhythmForm form;
    form.drums = part(req, "drums_file");
    form.bass = part(req, "bass_file");
    form.helper = part(req, "helper_file");
    form.overridesJson = part(req, "user_overrides_json");
    try {
      const auto answer = rhythm::answerRhythmForm(form);
      if (!answer) return sendFailure(res, 400, answer.error());
      sendJson(res, 200, *answer);
    } catch (const std::exception& e) {
      logError(std::string("rhythm analysis failed: ") + e.what());
      sendFailure(res, 500, "The rhythm analysis failed.");
    }
  });
}

}  // namespace tessaly::server
