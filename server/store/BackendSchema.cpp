#include "server/store/BackendSchema.h"

#include "server/store/Database.h"

namespace tessaly::server {
namespace {

// Account tables. Refresh and recovery tokens are stored as SHA-256 hashes:
// a copy of the database file does not hand out live sessions.
constexpr const char* kAccountTables = R"sql(
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  email_confirmed_at TEXT,
  last_sign_in_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS auth_sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS refresh_tokens (
  token_hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES auth_sessions(id) ON DELETE CASCADE,
  revoked INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS recovery_tokens (
  token_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0
);
)sql";

// Client tables. Column types mirror what the workstation reads and writes;
// the REST layer checks values against its own catalogue before they get here.
constexpr const char* kClientTables = R"sql(
CREATE TABLE IF NOT EXISTS license_agreements (
  id INTEGER PRIMARY KEY,
  version_number INTEGER NOT NULL UNIQUE,
  title TEXT NOT NULL,
  content TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS user_eula_acceptances (
  id INTEGER PRIMARY KEY,
  user_id TEXT NOT NULL,
  agreement_version INTEGER NOT NULL,
  accepted_at TEXT NOT NULL,
  UNIQUE (user_id, agreement_version)
);
CREATE TABLE IF NOT EXISTS feedback_posts (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  title TEXT NOT NULL,
  description TEXT,
  category TEXT NOT NULL DEFAULT 'feature',
  status TEXT NOT NULL DEFAULT 'open',
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS feedback_votes (
  id INTEGER PRIMARY KEY,
  post_id TEXT NOT NULL REFERENCES feedback_posts(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL,
  created_at TEXT NOT NULL,
  UNIQUE (post_id, user_id)
);
CREATE INDEX IF NOT EXISTS feedback_votes_post ON feedback_votes(post_id);
CREATE TABLE IF NOT EXISTS system_logs (
  id INTEGER PRIMARY KEY,
  user_id TEXT,
  platform TEXT,
  layer TEXT,
  severity TEXT,
  message TEXT,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS app_content (
  key TEXT PRIMARY KEY,
  content TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
)sql";

}  // namespace

void createBackendSchema(Database& db) {
  db.executeScript(kAccountTables);
  db.executeScript(kClientTables);
}

}  // namespace tessaly::server
