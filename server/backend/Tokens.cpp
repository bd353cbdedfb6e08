/*
 * Issues and checks the backend's bearer tokens and shapes its user and session JSON.
 * issueAccessToken signs claims that tie a user id to a session id; checkBearer later verifies the
 * token and looks that session up, so a token is accepted for a user only while its session
 * exists. optionalTokenOwner reduces the verdict for routes where a token may be absent.
 * sessionJson combines an issued token with the userJson of its owner.
 */
#include "server/backend/Tokens.h"

#include <httplib.h>

#include "server/backend/Crypto.h"
#include "server/backend/Jwt.h"
#include "server/store/Clock.h"

namespace tessaly::server {
namespace {

// An absent value becomes an explicit JSON null, so the key stays present in the answer.
nlohmann::ordered_json nullableText(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json appMetadata() {
  return {{"provider", "email"}, {"providers", {"email"}}};
}

}  // namespace

std::optional<nlohmann::ordered_json> apiKeyProblem(const httplib::Request& req,
                                                    const BackendSecrets& secrets) {
  if (!req.has_header("apikey"))
    return nlohmann::ordered_json{{"message", "No API key found in request"},
                                  {"hint", "No `apikey` request header or url param was found."}};
  if (!constantTimeEquals(req.get_header_value("apikey"), secrets.anonKey))
    return nlohmann::ordered_json{{"message", "Invalid API key"},
                                  {"hint", "Double check your Supabase `anon` or `service_role` API key."}};
  return std::nullopt;
}

IssuedAccessToken issueAccessToken(const UserRecord& user, const std::string& sessionId,
                                   const BackendSecrets& secrets, const std::string& issuer) {
  const std::int64_t now = nowSeconds();
  IssuedAccessToken issued;
  // One clock reading feeds iat, exp and the amr timestamp, so exp is exactly iat + 3600: with now
  // at 1000000, exp is 1003600. sessionJson reports this same number as expires_at.
  issued.expiresAt = now + kAccessTokenLifeSeconds;
  nlohmann::ordered_json claims = {
      {"iss", issuer},
      {"sub", user.id},
      {"aud", "authenticated"},
      {"exp", issued.expiresAt},
      {"iat", now},
      {"email", user.email},
      {"phone", ""},
      {"app_metadata", appMetadata()},
      {"user_metadata", nlohmann::ordered_json::object()},
      {"role", "authenticated"},
      {"aal", "aal1"},
      {"amr", {{{"method", "password"}, {"timestamp", now}}}},
      {"session_id", sessionId},
      {"is_anonymous", false},
  };
  issued.token = signJwt(claims, secrets.jwtSecret);
  return issued;
}

std::optional<std::string> optionalTokenOwner(const std::string& token, const BackendSecrets& secrets,
                                              Accounts& accounts) {
  // An empty string inside the optional means no user, while nullopt means a rejected token, so
  // callers must test the optional before the text.
  if (token.empty()) return std::string();
  const BearerCheck check = checkBearer(token, secrets, accounts);
  if (check.kind == BearerKind::User) return check.userId;
  if (check.kind == BearerKind::AnonKey) return std::string();
  return std::nullopt;
}

BearerCheck checkBearer(const std::string& token, const BackendSecrets& secrets, Accounts& accounts) {
  BearerCheck check;
  // The anon key is itself a JWT signed with the same secret, so it is matched by its full text
  // first. Further down, its anon role would fail the userShaped test and leave the kind at
  // Malformed.
  if (constantTimeEquals(token, secrets.anonKey)) {
    check.kind = BearerKind::AnonKey;
    return check;
  }
  const JwtCheck jwt = verifyJwt(token, secrets.jwtSecret, nowSeconds());
  if (jwt.status == JwtStatus::Expired) check.kind = BearerKind::Expired;
  // An expired token leaves here with the kind set just above; other failures keep the default
  // Malformed.
  if (jwt.status != JwtStatus::Valid) return check;
  const auto& claims = jwt.claims;
  // A valid signature alone does not make a user token: the role and both ids must be present too.
  // Each contains call guards the operator[] after it.
  const bool userShaped = claims.value("role", "") == "authenticated" && claims.contains("sub") &&
                          claims["sub"].is_string() && claims.contains("session_id") &&
                          claims["session_id"].is_string();
  if (!userShaped) return check;
  check.userId = claims["sub"].get<std::string>();
  check.sessionId = claims["session_id"].get<std::string>();
  // The ids are filled in before this lookup, so they are also set for SessionEnded. Callers must
  // go by kind, not by a non-empty userId.
  check.kind = accounts.sessionExists(check.sessionId) ? BearerKind::User : BearerKind::SessionEnded;
  return check;
}

nlohmann::ordered_json userJson(const UserRecord& user) {
  return {
      {"id", user.id},
      {"aud", "authenticated"},
      {"role", "authenticated"},
      {"email", user.email},
      {"email_confirmed_at", nullableText(user.emailConfirmedAt)},
      {"phone", ""},
      {"confirmed_at", nullableText(user.emailConfirmedAt)},
      {"last_sign_in_at", nullableText(user.lastSignInAt)},
      {"app_metadata", appMetadata()},
      {"user_metadata", nlohmann::ordered_json::object()},
      {"identities", nlohmann::ordered_json::array()},
      {"created_at", user.createdAt},
      {"updated_at", user.updatedAt},
      {"is_anonymous", false},
  };
}

// expires_in is the full lifetime, not the time left, so access should be freshly issued.
nlohmann::ordered_json sessionJson(const UserRecord& user, const IssuedAccessToken& access,
                                   const std::string& refreshToken) {
  return {
      {"access_token", access.token},          {"token_type", "bearer"},
      {"expires_in", kAccessTokenLifeSeconds}, {"expires_at", access.expiresAt},
      {"refresh_token", refreshToken},         {"user", userJson(user)},
  };
}

}  // namespace tessaly::server
