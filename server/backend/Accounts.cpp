/*
 * Stores users, sign-in sessions, refresh tokens and recovery tokens in the database. A session
 * owns a chain of refresh tokens: startSession() issues the first, and each rotation revokes the
 * one presented and issues its successor. Tokens are random and stored only as SHA-256 hashes, so
 * the plain text exists just in the value returned to the caller. Steps that must hold together
 * run inside one transaction.
 */
#include "server/backend/Accounts.h"

#include <algorithm>
#include <cctype>

#include "server/backend/Crypto.h"
#include "server/store/Clock.h"
#include "server/store/Database.h"

namespace tessaly::server {
namespace {

// userFromRow() reads these columns by position, so both must change together. The trailing space
// lets callers append a WHERE or ORDER BY clause.
constexpr const char* kUserColumns =
    "SELECT id, email, password_hash, email_confirmed_at, last_sign_in_at, created_at, updated_at FROM "
    "users ";

UserRecord userFromRow(const SqlRow& row) {
  return {textOf(row[0]),         textOf(row[1]), textOf(row[2]), optionalTextOf(row[3]),
          optionalTextOf(row[4]), textOf(row[5]), textOf(row[6])};
}

}  // namespace

// Text of nothing but whitespace gives an empty string. createUser() and findByEmail() both go
// through here, so an address is found whatever case or outer spacing it was typed with.
std::string normalizedEmail(const std::string& email) {
  const auto first = email.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = email.find_last_not_of(" \t\r\n");
  std::string result = email.substr(first, last - first + 1);
  // tolower() is undefined for negative values other than EOF, which a plain char may hold, hence
  // the unsigned char.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

std::optional<UserRecord> Accounts::findByEmail(const std::string& email) {
  const auto row = db_.queryOne(std::string(kUserColumns) + "WHERE email = ?", {normalizedEmail(email)});
  if (!row) return std::nullopt;
  return userFromRow(*row);
}

std::optional<UserRecord> Accounts::findById(const std::string& id) {
  const auto row = db_.queryOne(std::string(kUserColumns) + "WHERE id = ?", {id});
  if (!row) return std::nullopt;
  return userFromRow(*row);
}

std::vector<UserRecord> Accounts::listUsers() {
  std::vector<UserRecord> users;
  for (const auto& row : db_.query(std::string(kUserColumns) + "ORDER BY created_at"))
    users.push_back(userFromRow(row));
  return users;
}

UserRecord Accounts::createUser(const std::string& email, const std::string& passwordHash) {
  const std::string now = isoNow();
  // The account starts with its address confirmed at creation time and with no sign-in yet.
  UserRecord user{randomUuid(), normalizedEmail(email), passwordHash, now, std::nullopt, now, now};
  try {
    db_.execute(
        "INSERT INTO users (id, email, password_hash, email_confirmed_at, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {user.id, user.email, user.passwordHash, now, now, now});
  } catch (const SqlError& error) {
    // The insert itself detects a duplicate, so no look-up beforehand can go stale between two
    // requests. Other database errors pass through unchanged.
    if (error.extendedCode == SQLITE_CONSTRAINT_UNIQUE)
      throw AccountExists("an account for " + user.email + " exists");
    throw;
  }
  return user;
}

// Existing sessions are not touched; a caller that wants them ended has to call signOut() too. An
// unknown id changes no row and raises nothing here.
void Accounts::setPasswordHash(const std::string& userId, const std::string& passwordHash) {
  db_.execute("UPDATE users SET password_hash = ?, updated_at = ? WHERE id = ?",
              {passwordHash, isoNow(), userId});
}

void Accounts::markSignedIn(const std::string& userId) {
  db_.execute("UPDATE users SET last_sign_in_at = ? WHERE id = ?", {isoNow(), userId});
}

std::string Accounts::issueRefreshToken(const std::string& sessionId) {
  const std::string token = randomToken(32);
  db_.execute("INSERT INTO refresh_tokens (token_hash, session_id, created_at) VALUES (?, ?, ?)",
              {sha256Hex(token), sessionId, isoNow()});
  return token;
}

Accounts::NewSession Accounts::startSession(const std::string& userId) {
  NewSession session{randomUuid(), {}};
  // The session row goes in before the token that refers to it, and the transaction keeps a
  // session from being left without its first token.
  db_.transaction([&] {
    db_.execute("INSERT INTO auth_sessions (id, user_id, created_at) VALUES (?, ?, ?)",
                {session.sessionId, userId, isoNow()});
    session.refreshToken = issueRefreshToken(session.sessionId);
  });
  return session;
}

bool Accounts::sessionExists(const std::string& sessionId) {
  return db_.queryOne("SELECT 1 FROM auth_sessions WHERE id = ?", {sessionId}).has_value();
}

// An unknown token, or one whose session is gone, finds no row in the join and leaves the result
// at its defaults. Example: token A is exchanged for B; if A is presented again the session is
// deleted, and B then finds no row either.
Accounts::Rotation Accounts::rotateRefreshToken(const std::string& refreshToken) {
  Rotation rotation;
  db_.transaction([&] {
    const auto row = db_.queryOne(
        "SELECT t.session_id, t.revoked, s.user_id FROM refresh_tokens t "
        "JOIN auth_sessions s ON s.id = t.session_id WHERE t.token_hash = ?",
        {sha256Hex(refreshToken)});
    if (!row) return;
    rotation.sessionId = textOf((*row)[0]);
    // A revoked token coming back means that more than one holder may have it, so the whole
    // session ends, not just this token.
    if (intOf((*row)[1]) != 0) {
      rotation.outcome = RefreshOutcome::AlreadyUsed;
      db_.execute("DELETE FROM auth_sessions WHERE id = ?", {rotation.sessionId});
      return;
    }
    db_.execute("UPDATE refresh_tokens SET revoked = 1 WHERE token_hash = ?", {sha256Hex(refreshToken)});
    rotation.userId = textOf((*row)[2]);
    rotation.refreshToken = issueRefreshToken(rotation.sessionId);
    rotation.outcome = RefreshOutcome::Rotated;
  });
  return rotation;
}

// Global ignores the session id, Local goes by the session id alone, and Others keeps only the
// given session of the user.
void Accounts::signOut(const std::string& userId, const std::string& sessionId, SignOutScope scope) {
  switch (scope) {
    case SignOutScope::Global:
      db_.execute("DELETE FROM auth_sessions WHERE user_id = ?", {userId});
      break;
    case SignOutScope::Local:
      db_.execute("DELETE FROM auth_sessions WHERE id = ?", {sessionId});
      break;
    case SignOutScope::Others:
      db_.execute("DELETE FROM auth_sessions WHERE user_id = ? AND id <> ?", {userId, sessionId});
      break;
  }
}

std::string Accounts::createRecoveryToken(const std::string& userId, std::int64_t lifeSeconds) {
  const std::string token = randomToken(32);
  // Expired rows are cleared whenever a new token is made, whoever they belong to. The user's
  // earlier tokens that have not expired stay valid.
  db_.execute("DELETE FROM recovery_tokens WHERE expires_at < ?", {nowSeconds()});
  db_.execute("INSERT INTO recovery_tokens (token_hash, user_id, expires_at) VALUES (?, ?, ?)",
              {sha256Hex(token), userId, nowSeconds() + lifeSeconds});
  return token;
}

std::optional<std::string> Accounts::redeemRecoveryToken(const std::string& token) {
  std::optional<std::string> userId;
  // Look-up and marking share a transaction so that a token works once. Unknown, used and expired
  // tokens all give nullopt. The expiry second still counts: a token made at 1000 for 3600 seconds
  // is accepted at 4600 but not at 4601.
  db_.transaction([&] {
    const auto row = db_.queryOne(
        "SELECT user_id FROM recovery_tokens WHERE token_hash = ? AND used = 0 AND expires_at >= ?",
        {sha256Hex(token), nowSeconds()});
    if (!row) return;
    db_.execute("UPDATE recovery_tokens SET used = 1 WHERE token_hash = ?", {sha256Hex(token)});
    // COALESCE keeps the first confirmation time if there is one.
    db_.execute("UPDATE users SET email_confirmed_at = COALESCE(email_confirmed_at, ?) WHERE id = ?",
                {isoNow(), textOf((*row)[0])});
    userId = textOf((*row)[0]);
  });
  return userId;
}

bool Accounts::deleteUser(const std::string& userId) {
  bool deleted = false;
  db_.transaction([&] {
    for (const char* sql :
         {"DELETE FROM feedback_votes WHERE user_id = ?", "DELETE FROM feedback_posts WHERE user_id = ?",
          "DELETE FROM user_eula_acceptances WHERE user_id = ?", "DELETE FROM system_logs WHERE user_id = ?"})
      db_.execute(sql, {userId});
    // The user's row goes last, after the rows that refer to it. Its change count alone decides
    // the result, so an unknown id returns false.
    deleted = db_.execute("DELETE FROM users WHERE id = ?", {userId}).changes > 0;
  });
  return deleted;
}

}  // namespace tessaly::server
