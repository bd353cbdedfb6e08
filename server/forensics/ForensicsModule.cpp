/*
 * Serves the inspection endpoint. A request passes the form, token and part-count checks before it
 * claims one of the running slots, so refusals there cost no analysis; then the weights are loaded
 * and the answer is computed on the same thread. The handler captures the module, which must
 * therefore outlive the routes, and running_ is shared by concurrent requests.
 */
#include "server/forensics/ForensicsModule.h"

#include <httplib.h>

#include "server/backend/Tokens.h"
#include "server/forensics/AiVocalReport.h"
#include "server/http/ConcurrencySlot.h"
#include "server/http/HttpJson.h"
#include "server/http/Log.h"
#include "server/http/ServerContext.h"

namespace tessaly::server {
namespace {

void sendDetail(httplib::Response& res, int status, const std::string& detail) {
  sendJson(res, status, {{"detail", detail}});
}

}  // namespace

ForensicsModule::ForensicsModule(ServerContext& context, ForensicsOptions options)
    : context_(context), options_(options), accounts_(*context.db) {}

void ForensicsModule::registerRoutes(Routes& routes) {
  const BodyLimit limit{options_.maxBodyBytes, {{"detail", "The audio is larger than this server accepts."}}};
  routes.post("/detect-ai-vocal", limit, [this](const httplib::Request& req, httplib::Response& res) {
    if (!req.is_multipart_form_data()) return sendDetail(res, 400, "Send the audio as multipart/form-data.");
    if (!optionalTokenOwner(formField(req, "access_token"), context_.secrets, accounts_))
      return sendDetail(res, 401, "The access token is invalid or has expired. Please sign in again.");
    std::vector<forensics::VocalPart> parts;
    const auto [first, last] = req.files.equal_range("files");
    // The byte views point into the request's own form data, so the parts must not outlive `req`.
    // An empty list goes on and is refused by answerAiVocalParts.
    for (auto it = first; it != last; ++it) parts.push_back({it->second.filename, it->second.content});
    if (parts.size() > options_.maxParts)
      return sendDetail(res, 400,
                        "Send at most " + std::to_string(options_.maxParts) + " audio files at once.");
    // A named object, so the slot stays claimed until the handler returns, by whichever path.
    const ConcurrencySlot slot(running_, options_.maxConcurrent);
    if (!slot.taken())
      return sendDetail(res, 503, "The server is busy with other inspections. Try again shortly.");
    auto weights = forensics::loadDetectorWeights(context_.dataFolder.root / forensics::kWeightsFileName);
    // A broken weights file is logged and does not fail the request.
    if (!weights) {
      logError("ai-vocal weights: " + weights.error() + " Using the built-in weights.");
      weights = forensics::DetectorWeights{};
    }
    try {
      const auto answer = forensics::answerAiVocalParts(parts, *weights);
      if (!answer) return sendDetail(res, 400, answer.error());
      sendJson(res, 200, *answer);
    } catch (const std::exception& e) {
      // The exception text goes to the log only; the client gets a general sentence.
      logError(std::string("ai-vocal inspection failed: ") + e.what());
      sendDetail(res, 500, "The inspection failed.");
    }
  });
}

}  // namespace tessaly::server
