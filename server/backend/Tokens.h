#pragma once
// Access tokens, the anon key check and the JSON shapes of users and
// sessions, shared by the auth and table routes.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "server/backend/Accounts.h"
#include "server/backend/Secrets.h"

namespace httplib {
struct Request;
}

namespace tessaly::server {

inline constexpr std::int64_t kAccessTokenLifeSeconds = 3600;

// The 401 body for a request whose `apikey` header is missing or is not the
// anon key; nullopt when the key is right.
std::optional<nlohmann::ordered_json> apiKeyProblem(const httplib::Request& req,
                                                    const BackendSecrets& secrets);

struct IssuedAccessToken {
  std::string token;
  std::int64_t expiresAt = 0;  // Unix seconds
};
IssuedAccessToken issueAccessToken(const UserRecord& user, const std::string& sessionId,
                                   const BackendSecrets& secrets, const std::string& issuer);

enum class BearerKind {
  User,          // a valid access token of a live session
  AnonKey,       // the anon key itself
  Malformed,     // not a token of ours
  Expired,       // ours, but past its life
  SessionEnded,  // ours, but its session was signed out
};

struct BearerCheck {
  BearerKind kind = BearerKind::Malformed;
  std::string userId;
  std::string sessionId;
};

BearerCheck checkBearer(const std::string& token, const BackendSecrets& secrets, Accounts& accounts);

// Who an optional token sent with a request names, for routes where a token
// may come or not: "" for no token or the anon key, the user's id for a live
// session, nothing when a token came that is not valid (answered with 401).
std::optional<std::string> optionalTokenOwner(const std::string& token, const BackendSecrets& secrets,
                                              Accounts& accounts);

nlohmann::ordered_json userJson(const UserRecord& user);
nlohmann::ordered_json sessionJson(const UserRecord& user, const IssuedAccessToken& access,
                                   const std::string& refreshToken);

}  // namespace tessaly::server
