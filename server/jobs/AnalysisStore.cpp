/*
 * Keeps tasks and jobs as SQLite rows and gives each task its own folder under the root. open()
 * has to run first, since the other methods rely on the tables and folders it makes. A job row
 * starts as queued, turns to running in markRunning and ends in complete or fail, and findJob
 * reads back the state last written. The two public delete methods choose ids and leave the
 * removal to deleteTasks.
 */
#include "server/jobs/AnalysisStore.h"

#include "server/backend/Crypto.h"
#include "server/store/Clock.h"
#include "server/store/Database.h"
#include "server/store/Files.h"

namespace tessaly::server {
namespace {

// IF NOT EXISTS lets open() run this at each start without touching rows already stored.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS analysis_tasks (
  id TEXT PRIMARY KEY,
  owner_id TEXT NOT NULL,
  upload_type TEXT NOT NULL,
  stem_target TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS analysis_tasks_owner ON analysis_tasks(owner_id);
CREATE TABLE IF NOT EXISTS analysis_jobs (
  id TEXT PRIMARY KEY,
  task_id TEXT NOT NULL REFERENCES analysis_tasks(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  target TEXT NOT NULL,
  status TEXT NOT NULL,
  progress INTEGER NOT NULL DEFAULT 0,
  message TEXT NOT NULL DEFAULT '',
  result TEXT,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS analysis_jobs_task ON analysis_jobs(task_id);
)sql";

// Task and job ids are the only key to a task for requests that come without
// a token (status polls, stem and mix downloads): 144 bits from libsodium's
// randombytes, as 24 characters of base64url, cannot be guessed.
constexpr std::size_t kIdRandomBytes = 18;

// An empty text passes, so both callers check the length themselves.
bool allOf(const std::string& text, bool (*allowed)(char)) {
  for (char c : text)
    if (!allowed(c)) return false;
  return true;
}

// Reads by position, so findJob's SELECT must keep this column order: 0 is the id, 5 the progress,
// 7 the result. The result column can be NULL, so it alone is read as an optional.
JobRecord jobFromRow(const SqlRow& row) {
  JobRecord job;
  job.id = textOf(row[0]);
  job.taskId = textOf(row[1]);
  job.kind = textOf(row[2]);
  job.target = textOf(row[3]);
  job.status = textOf(row[4]);
  job.progress = static_cast<int>(intOf(row[5]));
  job.message = textOf(row[6]);
  job.resultJson = optionalTextOf(row[7]);
  return job;
}

}  // namespace

// The character set leaves out dots and slashes, so an id that passes stays a single folder name
// when taskFolder joins it to the root. Ids made here have 24 characters, inside the 16 to 64
// allowed.
bool isSafeId(const std::string& id) {
  return id.size() >= 16 && id.size() <= 64 && allOf(id, [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_';
         });
}

bool isSafeStemKey(const std::string& key) {
  return !key.empty() && key.size() <= 32 &&
         allOf(key, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

AnalysisStore::AnalysisStore(Database& db, std::filesystem::path root) : db_(db), root_(std::move(root)) {}

// Call this before any job is queued: the closing UPDATE cannot tell a job of this run from one
// left over and would fail both.
int AnalysisStore::open() {
  db_.executeScript(kSchema);
  ensurePrivateDirectory(root_);
  ensurePrivateDirectory(root_ / "tasks");
  // Half-received uploads of a previous run are of no use to anyone.
  std::error_code error;
  // The error_code form keeps a failed removal from throwing; the folder is made again right after
  // because uploads need it.
  std::filesystem::remove_all(incomingFolder(), error);
  ensurePrivateDirectory(incomingFolder());
  return db_
      .execute(
          "UPDATE analysis_jobs SET status = 'error', message = ?, updated_at = ? "
          "WHERE status IN ('queued', 'running')",
          {std::string("The server restarted before this job finished. Please start it again."),
           nowSeconds()})
      .changes;
}

TaskRecord AnalysisStore::createTask(const std::string& ownerId, const std::string& uploadType,
                                     const std::string& stemTarget) {
  TaskRecord task{randomToken(kIdRandomBytes), ownerId, uploadType, stemTarget, nowSeconds()};
  ensurePrivateDirectory(taskFolder(task.id) / "stems");
  db_.execute(
      "INSERT INTO analysis_tasks (id, owner_id, upload_type, stem_target, created_at) VALUES (?, ?, ?, ?, "
      "?)",
      {task.id, task.ownerId, task.uploadType, task.stemTarget, task.createdAt});
  return task;
}

std::optional<TaskRecord> AnalysisStore::findTask(const std::string& id) {
  if (!isSafeId(id)) return std::nullopt;
  const auto row = db_.queryOne(
      "SELECT id, owner_id, upload_type, stem_target, created_at FROM analysis_tasks WHERE id = ?", {id});
  if (!row) return std::nullopt;
  return TaskRecord{textOf((*row)[0]), textOf((*row)[1]), textOf((*row)[2]), textOf((*row)[3]),
                    intOf((*row)[4])};
}

// The returned record mirrors the inserted row: progress 0 comes from JobRecord's default, and the
// result column is left out so that it starts as NULL.
JobRecord AnalysisStore::createJob(const std::string& taskId, const std::string& kind,
                                   const std::string& target) {
  JobRecord job;
  job.id = randomToken(kIdRandomBytes);
  job.taskId = taskId;
  job.kind = kind;
  job.target = target;
  job.status = "queued";
  job.message = "Waiting for a free analysis worker...";
  db_.execute(
      "INSERT INTO analysis_jobs (id, task_id, kind, target, status, progress, message, updated_at) "
      "VALUES (?, ?, ?, ?, 'queued', 0, ?, ?)",
      {job.id, taskId, kind, target, job.message, nowSeconds()});
  return job;
}

std::optional<JobRecord> AnalysisStore::findJob(const std::string& id) {
  if (!isSafeId(id)) return std::nullopt;
  const auto row = db_.queryOne(
      "SELECT id, task_id, kind, target, status, progress, message, result FROM analysis_jobs WHERE id = ?",
      {id});
  if (!row) return std::nullopt;
  return jobFromRow(*row);
}

void AnalysisStore::markRunning(const std::string& jobId, const std::string& message) {
  db_.execute("UPDATE analysis_jobs SET status = 'running', message = ?, updated_at = ? WHERE id = ?",
              {message, nowSeconds(), jobId});
}

// Updates running jobs only, so a late report cannot disturb a finished one: after complete() a
// report of 40 matches no row and progress stays at 100. A job still queued ignores reports too.
void AnalysisStore::reportProgress(const std::string& jobId, int progress, const std::string& message) {
  db_.execute(
      "UPDATE analysis_jobs SET progress = ?, message = ?, updated_at = ? WHERE id = ? AND status = "
      "'running'",
      {static_cast<std::int64_t>(progress), message, nowSeconds(), jobId});
}

// Status and result change in one statement, so a poll cannot see a complete job without its
// result.
void AnalysisStore::complete(const std::string& jobId, const std::string& resultJson) {
  db_.execute(
      "UPDATE analysis_jobs SET status = 'complete', progress = 100, message = 'Analysis complete.', "
      "result = ?, updated_at = ? WHERE id = ?",
      {resultJson, nowSeconds(), jobId});
}

void AnalysisStore::fail(const std::string& jobId, const std::string& message) {
  db_.execute("UPDATE analysis_jobs SET status = 'error', message = ?, updated_at = ? WHERE id = ?",
              {message, nowSeconds(), jobId});
}

int AnalysisStore::deleteTasks(const std::vector<std::string>& ids) {
  int deleted = 0;
  for (const auto& id : ids) {
    deleted += db_.execute("DELETE FROM analysis_tasks WHERE id = ?", {id}).changes;
    std::error_code error;
    // An empty id would make taskFolder name the whole tasks folder, and remove_all would then
    // delete every task's audio, so the id is checked before it reaches the disk.
    if (isSafeId(id)) std::filesystem::remove_all(taskFolder(id), error);
  }
  return deleted;
}

int AnalysisStore::deleteTasksCreatedBefore(std::int64_t cutoff) {
  std::vector<std::string> ids;
  for (const auto& row : db_.query("SELECT id FROM analysis_tasks WHERE created_at < ?", {cutoff}))
    ids.push_back(textOf(row[0]));
  return deleteTasks(ids);
}

int AnalysisStore::deleteTasksOf(const std::string& ownerId) {
  // Tasks made without a signed-in user share the empty owner id, so an empty argument must not
  // delete them as if they were one person's.
  if (ownerId.empty()) return 0;
  std::vector<std::string> ids;
  for (const auto& row : db_.query("SELECT id FROM analysis_tasks WHERE owner_id = ?", {ownerId}))
    ids.push_back(textOf(row[0]));
  return deleteTasks(ids);
}

}  // namespace tessaly::server
