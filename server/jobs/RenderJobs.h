#pragma once
// The work behind a render job (/batch-render-and-mix), run on a JobPool
// worker: a stem's note edits rendered into Ogg Opus, or every stem mixed
// into a master in the asked format. Takes the job to "complete" with
// {"file_id", "format"} or to "error" with a readable message; never throws.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/json/Json.h"
#include "server/jobs/AnalysisJobs.h"

namespace tessaly::server {

// The render data document may hold every stem's notes with their contours.
inline constexpr std::size_t kMaxRenderDataBytes = 32 * 1024 * 1024;

struct RenderRequest {
  std::string format;  // "export_format" as sent
  Json renderData;     // the render data document (a JSON object)
  // Uploaded "audio_stems" parts by stem key ("vocals", "vocals_rendered"…).
  std::map<std::string, std::filesystem::path> stemFiles;
  std::filesystem::path uploadFolder;  // holds stemFiles; removed when the job ends
};

void runRender(const JobContext& job, const TaskRecord& task, const RenderRequest& request);

// Where a render job keeps its file: in its task's folder, so the file goes
// when the task is swept. Named by the job id, which is also the file id.
std::filesystem::path renderedFile(const AnalysisStore& store, const std::string& taskId,
                                   const std::string& jobId, const std::string& extension);

// The stem key an "audio_stems" part names: file name "stems_" + task id +
// "_" + key + extension; nullopt when the name has another shape or the key
// is not a safe stem key.
std::optional<std::string> stemKeyOfPart(const std::string& fileName, const std::string& taskId);

}  // namespace tessaly::server
