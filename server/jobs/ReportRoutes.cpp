// The report routes of AnalysisModule, answered at once from the notes the
// workstation sends and the stem audio the task holds:
//   /generate-tonegraph      the stem's pitch graph as Base64 SVG
//   /generate-dossier        the intonation dossier as Base64 PDF, or as a
//                            Markdown summary for notes sent as stored
//   /api/export-marked-stem  the stem as WAV with the given markers
// Reports drawn from the notes alone also serve a workstation that has no
// task yet ("offline_session"); the marked stem needs the task's audio.

#include <httplib.h>

#include <cmath>
#include <cstdlib>

#include "core/records/NoteList.h"
#include "server/backend/Crypto.h"
#include "server/http/HttpJson.h"
#include "server/http/Log.h"
#include "server/jobs/AnalysisModule.h"
#include "server/reports/DossierDocument.h"
#include "server/reports/DossierPdf.h"
#include "server/reports/MarkedStem.h"
#include "server/reports/Tonegraph.h"

namespace tessaly::server {
namespace {

constexpr std::size_t kMaxReportBodyBytes = 8 * 1024 * 1024;  // the notes of a long take with contours
constexpr std::size_t kMaxMarkerBodyBytes = 2 * 1024 * 1024;
constexpr const char* kOfflineSession = "offline_session";
// The keys the workstation adds to every note it sends for drawing; notes
// sent as stored lack them and ask for the Markdown summary.
constexpr const char* kEnrichmentKeys[] = {"is_poly", "target_freq", "component_count"};

void sendDetail(httplib::Response& res, int status, const std::string& detail) {
  sendJson(res, status, {{"detail", detail}});
}

// A number sent as decimal text ("12.0"); nothing for anything else.
std::optional<double> decimalField(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

Result<NoteList> manifestField(const httplib::Request& req) {
  auto manifest = parseRequestOrderedJson(formField(req, "notes_manifest"), "\"notes_manifest\"");
  if (!manifest) return Error{manifest.error()};
  if (!manifest->is_array()) return Error{"\"notes_manifest\" must be a JSON list of notes."};
  return noteListFromJson(*manifest);
}

bool isEnriched(const NoteList& notes) {
  for (const NoteRecord& note : notes)
    for (const char* key : kEnrichmentKeys)
      if (note.json().is_object() && note.json().contains(key)) return true;
  return false;
}

// The time range a Tonegraph shows: the visible range when "full_song" is
// "false", else the whole song (the notes' end when no duration came).
Result<reports::TonegraphRange> tonegraphRange(const httplib::Request& req, const NoteList& notes) {
  if (formField(req, "full_song") == "false") {
    const auto start = decimalField(formField(req, "visible_start"));
    const auto end = decimalField(formField(req, "visible_end"));
    if (!start || !end || *start < 0.0 || *end <= *start)
      return Error{"\"visible_start\" and \"visible_end\" must be decimal seconds, the end after the start."};
    return reports::TonegraphRange{*start, *end};
  }
  double end = decimalField(formField(req, "song_duration")).value_or(0.0);
  if (end <= 0.0)
    for (const NoteRecord& note : notes)
      if (reports::isDrawnNote(note)) end = std::max(end, note.startTime() + note.stretchedDuration());
  return reports::TonegraphRange{0.0, std::max(end, 1.0)};
}

}  // namespace

void AnalysisModule::registerReportRoutes(Routes& routes) {
  const nlohmann::ordered_json tooLarge = {{"detail", "The request is larger than this server accepts."}};
  routes.post("/generate-tonegraph", {kMaxReportBodyBytes, tooLarge},
              [this](const httplib::Request& req, httplib::Response& res) { generateTonegraph(req, res); });
  routes.post("/generate-dossier", {kMaxReportBodyBytes, tooLarge},
              [this](const httplib::Request& req, httplib::Response& res) { generateDossier(req, res); });
  routes.post("/api/export-marked-stem", {kMaxMarkerBodyBytes, tooLarge},
              [this](const httplib::Request& req, httplib::Response& res) { exportMarkedStem(req, res); });
}

bool AnalysisModule::reportTask(const httplib::Request& req, httplib::Response& res, bool offlineAllowed,
                                std::optional<TaskRecord>& task) {
  const Identity who = identify(formField(req, "access_token"));
  if (who.refused) {
    sendDetail(res, 401, "The access token is invalid or has expired. Please sign in again.");
    return false;
  }
  const std::string taskId = formField(req, "task_id");
  if (offlineAllowed && taskId == kOfflineSession) return true;
  task = visibleTask(taskId, who, OwnerToken::IfSent);
  if (!task) sendDetail(res, 404, "Task not found.");
  return task.has_value();
}

void AnalysisModule::generateTonegraph(const httplib::Request& req, httplib::Response& res) {
  std::optional<TaskRecord> task;
  if (!reportTask(req, res, true, task)) return;
  const auto notes = manifestField(req);
  if (!notes) return sendDetail(res, 400, notes.error());
  const auto range = tonegraphRange(req, *notes);
  if (!range) return sendDetail(res, 400, range.error());
  const auto svg = reports::renderTonegraphSvg(*notes, *range);
  if (!svg) {
    logError("tonegraph: " + svg.error());
    return sendDetail(res, 500, svg.error());
  }
  sendJson(res, 200, {{"status", "success"}, {"svg_b64", base64Encode(*svg)}});
}

void AnalysisModule::generateDossier(const httplib::Request& req, httplib::Response& res) {
  std::optional<TaskRecord> task;
  if (!reportTask(req, res, true, task)) return;
  const auto notes = manifestField(req);
  if (!notes) return sendDetail(res, 400, notes.error());
  Json meta = Json::object();
  if (const std::string text = formField(req, "session_meta"); !text.empty()) {
    auto parsed = parseRequestOrderedJson(text, "\"session_meta\"");
    if (!parsed) return sendDetail(res, 400, parsed.error());
    if (!parsed->is_object()) return sendDetail(res, 400, "\"session_meta\" must be a JSON object.");
    meta = std::move(parsed).value();
  }
  // "format" may name the form outright; else notes sent for drawing ask for the PDF.
  const std::string format = formField(req, "format");
  if (!format.empty() && format != "pdf" && format != "markdown")
    return sendDetail(res, 400, "\"format\" must be \"pdf\" or \"markdown\".");
  const bool pdf = format.empty() ? isEnriched(*notes) : format == "pdf";
  const auto document = reports::buildDossierDocument(
      reports::computeDossierFacts(reports::sessionFactsFromJson(meta), *notes));
  if (!pdf)
    return sendJson(res, 200, {{"status", "success"}, {"report_md", reports::dossierMarkdown(document)}});
  const auto bytes = reports::renderDossierPdf(document, *notes);
  if (!bytes) {
    logError("dossier: " + bytes.error());
    return sendDetail(res, 500, bytes.error());
  }
  sendJson(res, 200, {{"status", "success"}, {"pdf_b64", base64Encode(*bytes)}});
}

void AnalysisModule::exportMarkedStem(const httplib::Request& req, httplib::Response& res) {
  std::optional<TaskRecord> task;
  if (!reportTask(req, res, false, task)) return;
  const std::string stemKey = formField(req, "stem_target");
  if (!isSafeStemKey(stemKey) || !std::filesystem::exists(store_.stemFile(task->id, stemKey)))
    return sendDetail(res, 404, "Stem not found for this task.");
  const auto cues = reports::parseMarkerList(formField(req, "markers_json"));
  if (!cues) return sendDetail(res, 400, cues.error());
  const auto wav = reports::stemAsWav(store_.stemFile(task->id, stemKey),
                                      store_.incomingFolder() / (randomToken(12) + ".wav"));
  if (!wav) {
    logError("marked stem: " + wav.error());
    return sendDetail(res, 500, wav.error());
  }
  if (const Status within = reports::checkMarkersWithin(*cues, wav->durationSeconds); !within)
    return sendDetail(res, 400, within.error());
  auto marked = audio::writeWavCues(wav->bytes, *cues);
  if (!marked) {
    logError("marked stem: " + marked.error());
    return sendDetail(res, 500, "The markers could not be written.");
  }
  res.status = 200;
  res.set_content(std::string(marked->begin(), marked->end()), "audio/wav");
}

}  // namespace tessaly::server
