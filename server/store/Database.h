#pragma once
// A small SQLite wrapper. Every value reaches SQL through a bound parameter;
// the SQL text itself only ever comes from this program's own constants and
// allow-listed names.
//
// Threads: one connection shared by the HTTP pool; every call takes the
// connection's (recursive) lock, and `transaction` holds it for the whole
// body, so a transaction is never interleaved with another thread's calls.
// Other processes (the admin commands) may use the same file at once: WAL
// mode plus a busy time-out lets them take turns.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace tessaly::server {

using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;
using SqlRow = std::vector<SqlValue>;

// A failed statement. `extendedCode` is SQLite's extended result code, so
// callers can tell a unique violation from a foreign-key one.
class SqlError : public std::runtime_error {
 public:
  SqlError(int extendedCode, const std::string& message)
      : std::runtime_error(message), extendedCode(extendedCode) {}
  int extendedCode;
};

struct ExecResult {
  int changes = 0;
  std::int64_t lastInsertRowId = 0;
};

class Database {
 public:
  // Opens (creating if needed) the database file in WAL mode with foreign
  // keys enforced. Throws SqlError when the file cannot be opened.
  static std::unique_ptr<Database> open(const std::filesystem::path& file);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  std::vector<SqlRow> query(const std::string& sql, const std::vector<SqlValue>& params = {});
  std::optional<SqlRow> queryOne(const std::string& sql, const std::vector<SqlValue>& params = {});
  ExecResult execute(const std::string& sql, const std::vector<SqlValue>& params = {});
  // Runs several ';'-separated statements without parameters (schema set-up).
  void executeScript(const std::string& sql);

  // Runs `body` inside BEGIN IMMEDIATE … COMMIT; an exception rolls back and
  // propagates.
  void transaction(const std::function<void()>& body);

  // Copies the whole database into a new file at `target` while it stays in
  // use: SQLite's online backup, a few hundred pages at a time, the lock
  // released between steps so requests go on. Throws SqlError; a failed
  // copy leaves no file behind.
  void backupTo(const std::filesystem::path& target);

 private:
  explicit Database(sqlite3* handle) : db_(handle) {}
  sqlite3* db_;
  std::recursive_mutex mutex_;
};

// Helpers for reading result columns.
std::string textOf(const SqlValue& value);  // "" for null
std::optional<std::string> optionalTextOf(const SqlValue& value);
std::int64_t intOf(const SqlValue& value);  // 0 for null
bool isNull(const SqlValue& value);

}  // namespace tessaly::server
