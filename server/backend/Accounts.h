#pragma once
// User accounts, sign-in sessions, refresh tokens and recovery tokens in the
// store. Tokens are handed out once and kept only as SHA-256 hashes.
// Thread-safe (the database serialises access). No password hashing happens
// here: callers hash outside the database lock.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaly::server {

class Database;

struct UserRecord {
  std::string id;
  std::string email;
  std::string passwordHash;
  std::optional<std::string> emailConfirmedAt;
  std::optional<std::string> lastSignInAt;
  std::string createdAt;
  std::string updatedAt;
};

class AccountExists : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Trimmed and lower-cased: e-mail addresses compare without case.
std::string normalizedEmail(const std::string& email);

enum class SignOutScope { Global, Local, Others };

class Accounts {
 public:
  explicit Accounts(Database& db) : db_(db) {}

  std::optional<UserRecord> findByEmail(const std::string& email);
  std::optional<UserRecord> findById(const std::string& id);
  std::vector<UserRecord> listUsers();
  // Throws AccountExists when the e-mail is taken. The address counts as
  // confirmed: accounts are made by the person who runs the server.
  UserRecord createUser(const std::string& email, const std::string& passwordHash);
  void setPasswordHash(const std::string& userId, const std::string& passwordHash);
  // Removes the account with its sessions and tokens, and the rows it left
  // in the client tables. False when no such account exists.
  bool deleteUser(const std::string& userId);
  void markSignedIn(const std::string& userId);

  struct NewSession {
    std::string sessionId;
    std::string refreshToken;
  };
  NewSession startSession(const std::string& userId);
  bool sessionExists(const std::string& sessionId);

  enum class RefreshOutcome { Rotated, NotFound, AlreadyUsed };
  struct Rotation {
    RefreshOutcome outcome = RefreshOutcome::NotFound;
    std::string sessionId;
    std::string userId;
    std::string refreshToken;  // the new one
  };
  // Swaps a live refresh token for a new one. Presenting a token that was
  // already swapped ends its whole session: someone holds a stolen copy.
  Rotation rotateRefreshToken(const std::string& refreshToken);

  void signOut(const std::string& userId, const std::string& sessionId, SignOutScope scope);

  // A single-use recovery token valid for `lifeSeconds`.
  std::string createRecoveryToken(const std::string& userId, std::int64_t lifeSeconds);
  // The user id of a live recovery token, which is used up by this call.
  std::optional<std::string> redeemRecoveryToken(const std::string& token);

 private:
  std::string issueRefreshToken(const std::string& sessionId);
  Database& db_;
};

}  // namespace tessaly::server
