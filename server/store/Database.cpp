/*
 * Wraps one SQLite connection that threads share under a mutex. A statement is prepared, bound,
 * stepped to its end and finalized within one call, and rows are copied into plain values, so no
 * result depends on the connection afterwards. SQLite failures surface as SqlError. A transaction
 * holds the mutex from BEGIN to COMMIT, keeping other threads' statements out, while a backup
 * releases it between steps so that queries can run in between.
 */
#include "server/store/Database.h"

namespace tessaly::server {
namespace {

struct StatementCloser {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// Call it directly after the failing call, while the mutex is held: the next call on the
// connection may replace the stored code and message.
[[noreturn]] void throwError(sqlite3* db) {
  throw SqlError(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

// Only the first statement in the text is compiled and anything after it is ignored; use
// executeScript for several statements.
Statement prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK)
    throwError(db);
  return Statement(raw);
}

void bindAll(sqlite3* db, sqlite3_stmt* statement, const std::vector<SqlValue>& params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1, so params[0] binds to ?1. Surplus values fail with a range
    // error, while parameters left unbound read as NULL.
    const int index = static_cast<int>(i + 1);
    const SqlValue& value = params[i];
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(value)) {
      rc = sqlite3_bind_null(statement, index);
    } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(statement, index, *integer);
    } else if (const auto* real = std::get_if<double>(&value)) {
      rc = sqlite3_bind_double(statement, index, *real);
    } else {
      const auto& text = std::get<std::string>(value);
      // SQLITE_TRANSIENT makes SQLite take its own copy, so the statement does not depend on the
      // caller's string.
      rc = sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) throwError(db);
  }
}

SqlValue columnValue(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, column);
    case SQLITE_NULL:
      return nullptr;
    default: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      // The byte count is read after the text pointer because fetching the text may convert the
      // value and change its size. Using the count keeps embedded zero bytes.
      return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    }
  }
}

}  // namespace

std::unique_ptr<Database> Database::open(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(file.c_str(), &raw, flags, nullptr) != SQLITE_OK) {
    // SQLite may hand back a connection even when opening fails. Its message belongs to that
    // connection, so it is copied before the close.
    const std::string message = raw ? sqlite3_errmsg(raw) : "out of memory";
    sqlite3_close(raw);
    throw SqlError(SQLITE_CANTOPEN, "cannot open " + file.string() + ": " + message);
  }
  std::unique_ptr<Database> db(new Database(raw));
  sqlite3_busy_timeout(raw, 5000);
  sqlite3_extended_result_codes(raw, 1);
  db->executeScript("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL;");
  return db;
}

Database::~Database() {
  sqlite3_close(db_);
}

std::vector<SqlRow> Database::query(const std::string& sql, const std::vector<SqlValue>& params) {
  std::lock_guard lock(mutex_);
  Statement statement = prepare(db_, sql);
  bindAll(db_, statement.get(), params);
  std::vector<SqlRow> rows;
  const int columns = sqlite3_column_count(statement.get());
  for (;;) {
    const int rc = sqlite3_step(statement.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throwError(db_);
    SqlRow row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) row.push_back(columnValue(statement.get(), c));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Fetches every matching row and keeps the first, so put a LIMIT in queries that can match many.
std::optional<SqlRow> Database::queryOne(const std::string& sql, const std::vector<SqlValue>& params) {
  auto rows = query(sql, params);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

ExecResult Database::execute(const std::string& sql, const std::vector<SqlValue>& params) {
  std::lock_guard lock(mutex_);
  Statement statement = prepare(db_, sql);
  bindAll(db_, statement.get(), params);
  int rc;
  // Rows are stepped over and dropped, which lets a statement with a RETURNING clause run to
  // completion.
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) throwError(db_);
  // Both values are read under the same lock as the statement, so another thread's insert cannot
  // slip in between. A statement that is no insert, update or delete leaves the earlier values in
  // place.
  return {sqlite3_changes(db_), sqlite3_last_insert_rowid(db_)};
}

void Database::executeScript(const std::string& sql) {
  std::lock_guard lock(mutex_);
  char* error = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw SqlError(sqlite3_extended_errcode(db_), message);
  }
}

// executeScript and the body's own calls lock the mutex again on this thread, so it has to be
// recursive. Transactions do not nest: SQLite refuses a BEGIN inside another one.
void Database::transaction(const std::function<void()>& body) {
  std::lock_guard lock(mutex_);
  // IMMEDIATE takes the write lock at once, so waiting for another writer happens here and not
  // halfway through the body.
  executeScript("BEGIN IMMEDIATE");
  try {
    body();
  } catch (...) {
    // The rollback's own result is ignored so that the caller receives the body's exception.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  executeScript("COMMIT");
}

void Database::backupTo(const std::filesystem::path& target) {
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  // Ends in a throw on each call, so the code below can rely on its checks having passed. It also
  // deletes the target, even one that existed before the backup.
  const auto fail = [&](int code, const std::string& message) {
    sqlite3_close(raw);
    std::error_code ignored;
    std::filesystem::remove(target, ignored);
    throw SqlError(code, "backup to " + target.string() + " failed: " + message);
  };
  if (sqlite3_open_v2(target.c_str(), &raw, flags, nullptr) != SQLITE_OK)
    fail(SQLITE_CANTOPEN, raw ? sqlite3_errmsg(raw) : "out of memory");
  sqlite3_backup* backup = nullptr;
  {
    std::lock_guard lock(mutex_);
    backup = sqlite3_backup_init(raw, "main", db_, "main");
  }
  if (!backup) fail(sqlite3_extended_errcode(raw), sqlite3_errmsg(raw));
  constexpr int kPagesPerStep = 256;
  int rc = SQLITE_OK;
  do {
    {
      std::lock_guard lock(mutex_);
      // Copies up to 256 pages per lock: a database of 1000 pages takes four steps, three
      // returning SQLITE_OK and the last SQLITE_DONE.
      rc = sqlite3_backup_step(backup, kPagesPerStep);
    }
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(10);
  } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
  {
    std::lock_guard lock(mutex_);
    // The backup must be finished before either close below, because SQLite will not close a
    // connection with an unfinished backup.
    sqlite3_backup_finish(backup);
  }
  if (rc != SQLITE_DONE) fail(rc, sqlite3_errstr(rc));
  sqlite3_close(raw);
}

// Integers become decimal text; a real number or null gives an empty string.
std::string textOf(const SqlValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return std::to_string(*integer);
  return {};
}

// Keeps null apart from empty text, which textOf alone would merge.
std::optional<std::string> optionalTextOf(const SqlValue& value) {
  if (isNull(value)) return std::nullopt;
  return textOf(value);
}

// Does not parse or convert: the text "42" gives 0, as do a real number and null.
std::int64_t intOf(const SqlValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
  return 0;
}

bool isNull(const SqlValue& value) {
  return std::holds_alternative<std::nullptr_t>(value);
}

}  // namespace tessaly::server
