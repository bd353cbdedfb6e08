// The rendering routes of AnalysisModule: /batch-render-and-mix takes the
// render data document and the stems (streamed to disk) and starts a render
// job; /api/download-mix/{file id} serves what the job wrote.

#include <httplib.h>

#include <fstream>
#include <memory>

#include "server/backend/Crypto.h"
#include "server/http/HttpJson.h"
#include "server/jobs/AnalysisModule.h"
#include "server/jobs/RenderJobs.h"
#include "server/render/AudioExport.h"

namespace tessaly::server {
namespace {

// Takes a render request from the request body to a submitted job, and later streams the finished
// mix back. The multipart body is read piece by piece, stems going to a temporary folder and the
// other parts to memory; the caller, the task, the render data and the stem names are checked only
// after that. A guard owns the folder until it is renamed into the task's folder, so a refusal on
// the way deletes the stems. The job record is created before the rename because its id names the
// target folder. A download looks the job up by that id and tries the export formats in turn.
constexpr std::size_t kMaxTextFieldBytes = 64 * 1024;
// The order in which a download without a "format" parameter looks for the file.
constexpr const char* kFormats[] = {"wav", "flac", "mp3", "opus"};

// Render errors carry "status" and "message", while the download route answers with "detail".
void sendRenderError(httplib::Response& res, int status, const std::string& message) {
  sendJson(res, status, {{"status", "error"}, {"message", message}});
}

// Removes a folder on scope exit unless released.
class FolderGuard {
 public:
  explicit FolderGuard(std::filesystem::path path) : path_(std::move(path)) {}
  ~FolderGuard() {
    std::error_code error;
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the process.
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// fileName is what the client sent and serves to find the stem key; path uses a name chosen here,
// so the client's name does not decide where data is written.
struct StemPart {
  std::string fileName;
  std::filesystem::path path;
};

// What a render request carried, its stems already on disk.
struct RenderUpload {
  std::map<std::string, std::string> fields;
  std::string renderData;
  // Tells a missing part from an empty one: the first gets its own message, the second goes on to
  // the JSON parser.
  bool renderDataSeen = false;
  std::vector<StemPart> stems;
  bool tooLarge = false;
  bool writeFailed = false;
  bool complete = false;  // the body was read to its last part
};

// The reader calls the first lambda at the start of a part and the second for its data, so part,
// current and file carry the state between them. Returning false stops the reader and leaves
// complete false as well, which is why the caller must test tooLarge and writeFailed before
// complete.
RenderUpload readRenderUpload(const httplib::ContentReader& reader, const std::filesystem::path& folder,
                              std::uint64_t maxAudioBytes) {
  RenderUpload upload;
  std::ofstream file;
  std::string current;
  enum class Part { field, renderData, stem } part = Part::field;
  std::uint64_t audioBytes = 0;
  upload.complete = reader(
      [&](const httplib::MultipartFormData& header) {
        // Ends the previous stem; opening a stream that is still open would fail.
        file.close();
        current = header.name;
        part = Part::field;
        if (header.name == "render_data_file") {
          part = Part::renderData;
          upload.renderDataSeen = true;
          // A repeated render data part replaces the earlier one instead of being appended to it.
          upload.renderData.clear();
        } else if (header.name == "audio_stems") {
          part = Part::stem;
          // Numbered by the stems seen so far: the first is 0.part, the next 1.part.
          const auto path = folder / (std::to_string(upload.stems.size()) + ".part");
          upload.stems.push_back({header.filename, path});
          file.open(path, std::ios::binary | std::ios::trunc);
          upload.writeFailed = upload.writeFailed || !file;
        }
        return true;
      },
      [&](const char* data, std::size_t length) {
        if (part == Part::stem) {
          // Counts over all stems together: with a limit of 100 bytes, stems of 60 and 50 bytes
          // are refused.
          audioBytes += length;
          upload.tooLarge = upload.tooLarge || audioBytes > maxAudioBytes;
          if (!upload.tooLarge && !upload.writeFailed)
            upload.writeFailed = !file.write(data, static_cast<std::streamsize>(length));
        } else if (part == Part::renderData) {
          // Tested before appending, so the text in memory stays within the limit.
          upload.tooLarge = upload.tooLarge || upload.renderData.size() + length > kMaxRenderDataBytes;
          if (!upload.tooLarge) upload.renderData.append(data, length);
        } else if (upload.fields[current].size() + length <= kMaxTextFieldBytes) {
          upload.fields[current].append(data, length);
        }
        return !upload.tooLarge && !upload.writeFailed;  // the rest of the body is not read
      });
  file.close();
  return upload;
}

}  // namespace

void AnalysisModule::batchRenderAndMix(const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& reader) {
  if (!req.is_multipart_form_data())
    return sendRenderError(res, 400, "Send the render request as multipart/form-data.");
  // A random name per request keeps the numbered stem files of parallel uploads apart.
  const auto folder = store_.incomingFolder() / ("render-" + randomToken(12));
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return sendRenderError(res, 500, "The upload could not be stored.");
  FolderGuard guard(folder);
  RenderUpload upload = readRenderUpload(reader, folder, options_.maxUploadBytes);
  if (upload.tooLarge) return sendRenderError(res, 413, "The upload is larger than this server accepts.");
  if (upload.writeFailed) return sendRenderError(res, 500, "The upload could not be stored.");
  if (!upload.complete) return sendRenderError(res, 400, "The upload ended before its last part.");

  // The token is a form field, so the caller is known only once the body has been read. A field
  // that was not sent reads as empty text.
  const Identity who = identify(upload.fields["access_token"]);
  if (who.refused)
    return sendRenderError(res, 401, "The access token is invalid or has expired. Please sign in again.");
  const auto task = visibleTask(upload.fields["task_id"], who, OwnerToken::IfSent);
  if (!task) return sendRenderError(res, 404, "Task not found.");
  if (!upload.renderDataSeen)
    return sendRenderError(res, 400, "No render data was sent (file part \"render_data_file\").");
  RenderRequest request;
  auto renderData = parseRequestOrderedJson(upload.renderData, "The render data");
  if (!renderData) return sendRenderError(res, 400, renderData.error());
  request.renderData = std::move(renderData).value();
  if (!request.renderData.is_object())
    return sendRenderError(res, 400, "The render data is not a JSON object.");
  request.format = upload.fields["export_format"];
  for (const auto& stem : upload.stems) {
    const auto key = stemKeyOfPart(stem.fileName, task->id);
    if (!key)
      return sendRenderError(
          res, 400,
          "An audio part is named \"" + stem.fileName + "\"; expected stems_" + task->id + "_<stem>.ogg.");
    request.stemFiles[*key] = stem.path;  // a later part of the same stem wins
  }

  const auto solo = request.renderData.find("solo_stem");
  // A missing or non-string "solo_stem", such as null, makes this a "master" render.
  const bool stemRender = solo != request.renderData.end() && solo->is_string();
  const JobRecord job =
      store_.createJob(task->id, "render", stemRender ? solo->get<std::string>() : "master");
  // The stems move into the task's folder, so a task sweep also takes an unfinished upload.
  const auto kept = store_.taskFolder(task->id) / "renders" / ("upload-" + job.id);
  // Only the parent is created, because the rename itself brings the upload folder into place.
  std::filesystem::create_directories(kept.parent_path(), error);
  if (!error) std::filesystem::rename(folder, kept, error);
  if (error) {
    // The job record already exists and no work will be submitted for it, so it has to be closed
    // as failed here.
    store_.fail(job.id, "The upload could not be stored.");
    return sendRenderError(res, 500, "The upload could not be stored.");
  }
  guard.release();
  // The paths still name the old folder; only the file name is kept, so render-…/0.part becomes
  // upload-…/0.part.
  for (auto& [key, path] : request.stemFiles) path = kept / path.filename();
  request.uploadFolder = kept;
  // The task and the request are captured by value, so the job does not depend on this handler's
  // locals.
  submit(job, [task = *task, request = std::move(request)](const JobContext& context) {
    runRender(context, task, request);
  });
  sendJson(res, 200, {{"status", "success"}, {"job_id", job.id}});
}

void AnalysisModule::downloadMix(const httplib::Request& req, httplib::Response& res) {
  const std::string fileId = req.matches[1];
  // An id that fails the check is not looked up and ends in the same 404 as an unknown one.
  const auto job = isSafeId(fileId) ? store_.findJob(fileId) : std::nullopt;
  if (!job || job->kind != "render" || job->status != "complete")
    return sendJson(res, 404, {{"detail", "Mix not found."}});
  std::vector<std::string> formats(std::begin(kFormats), std::end(kFormats));
  if (req.has_param("format")) formats = {req.get_param_value("format")};
  for (const auto& name : formats) {
    const auto format = render::exportFormat(name);
    // An unknown format name is skipped, so asking for one ends in the 404 below.
    if (!format) continue;
    const auto path = renderedFile(store_, job->taskId, job->id, format->extension);
    // Shared because the content provider runs after this function has returned, and it must be
    // copyable, which a stream is not.
    auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (!*in || error) continue;
    res.status = 200;
    res.set_content_provider(static_cast<std::size_t>(size), format->mimeType,
                             [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // At most 64 KiB go out per call; the library calls again with the
                               // next offset. A file of 150000 bytes takes pieces of 65536, 65536
                               // and 18928.
                               std::vector<char> buffer(std::min<std::size_t>(length, 64 * 1024));
                               in->seekg(static_cast<std::streamoff>(offset));
                               in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                               const auto got = static_cast<std::size_t>(in->gcount());
                               // Nothing could be read although bytes are still due, so the
                               // transfer is aborted.
                               if (got == 0) return false;
                               sink.write(buffer.data(), got);
                               return true;
                             });
    return;
  }
  sendJson(res, 404, {{"detail", "Mix not found."}});
}

}  // namespace tessaly::server
