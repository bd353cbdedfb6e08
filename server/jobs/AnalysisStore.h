#pragma once
// Analysis tasks and their jobs: rows in the server's SQLite store, audio in
// the data folder (analysis/tasks/<task id>/source and stems/<key>.ogg).
// A task is one uploaded file; a job is one piece of background work on it.
// Thread-safe: the database serialises rows, and each task folder is written
// only by the job that owns it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::server {

class Database;

// Ids this server issues and accepts: 16 to 64 characters of [A-Za-z0-9_-].
bool isSafeId(const std::string& id);
// Stem keys: 1 to 32 characters of [a-z0-9_], so they can name files.
bool isSafeStemKey(const std::string& key);

struct TaskRecord {
  std::string id;
  std::string ownerId;         // "" when no signed-in user created it
  std::string uploadType;      // "mix" or "stem"
  std::string stemTarget;      // the stem key of a single-stem upload, else "none"
  std::int64_t createdAt = 0;  // Unix seconds
};

struct JobRecord {
  std::string id;
  std::string taskId;
  std::string kind;    // "analysis", "stem", "xray"
  std::string target;  // "mix" or a stem key
  std::string status;  // "queued", "running", "complete", "error"
  int progress = 0;    // 0..100
  std::string message;
  std::optional<std::string> resultJson;  // set once complete
};

class AnalysisStore {
 public:
  AnalysisStore(Database& db, std::filesystem::path root);

  // Creates the tables and folders; marks jobs that a previous run left
  // unfinished as failed. Returns how many it marked.
  int open();

  TaskRecord createTask(const std::string& ownerId, const std::string& uploadType,
                        const std::string& stemTarget);
  std::optional<TaskRecord> findTask(const std::string& id);
  JobRecord createJob(const std::string& taskId, const std::string& kind, const std::string& target);
  std::optional<JobRecord> findJob(const std::string& id);

  void markRunning(const std::string& jobId, const std::string& message);
  void reportProgress(const std::string& jobId, int progress, const std::string& message);
  void complete(const std::string& jobId, const std::string& resultJson);
  void fail(const std::string& jobId, const std::string& message);

  // Removes the tasks (rows, jobs and audio) created before `cutoff` (Unix
  // seconds), or all of one owner's. Returns how many went.
  int deleteTasksCreatedBefore(std::int64_t cutoff);
  int deleteTasksOf(const std::string& ownerId);

  std::filesystem::path taskFolder(const std::string& taskId) const { return root_ / "tasks" / taskId; }
  std::filesystem::path sourceFile(const std::string& taskId) const { return taskFolder(taskId) / "source"; }
  std::filesystem::path stemFile(const std::string& taskId, const std::string& stemKey) const {
    return taskFolder(taskId) / "stems" / (stemKey + ".ogg");
  }
  // Uploads land here while they arrive, then move into their task folder.
  std::filesystem::path incomingFolder() const { return root_ / "incoming"; }

 private:
  int deleteTasks(const std::vector<std::string>& ids);
  Database& db_;
  std::filesystem::path root_;
};

}  // namespace tessaly::server
