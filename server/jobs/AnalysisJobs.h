#pragma once
// The work behind each analysis job, run on a JobPool worker. Each function
// takes the job from "running" to "complete" with its result, or to "error"
// with a readable message; none throws. `cancelled` is polled between steps.

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/jobs/AnalysisStore.h"

namespace tessaly::server {

struct JobContext {
  AnalysisStore& store;
  std::string jobId;
  std::function<bool()> cancelled;
};

// An upload: a single stem analysed as it is, or a mix separated into the
// wanted stems (instruments_json), each encoded and analysed.
void runUploadAnalysis(const JobContext& job, const TaskRecord& task,
                       const std::vector<std::string>& instruments);
// One more stem separated from the task's upload.
void runStemGeneration(const JobContext& job, const TaskRecord& task, const std::string& stemKey);
// Pitch detail for the notes of `manifest` from the stem's audio.
void runXray(const JobContext& job, const TaskRecord& task, const std::string& stemKey,
             const nlohmann::ordered_json& manifest);

}  // namespace tessaly::server
