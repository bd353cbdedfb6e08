/*
 * Converts between the backend's JSON and the session and error values the client works with.
 * `BackendSession::fromJson` reads both server answers and the stored file that `toJson` writes,
 * so the two must agree on their keys. `BackendError::fromAnswer` makes sure an error has a
 * message, whatever the body holds.
 */
#include "app/backend/BackendTypes.h"
#include "core/json/UntrustedJson.h"

namespace tessaly {
namespace {

// A value of the wrong type reads as empty, just like a missing one. `object` must be a JSON
// object.
QString text(const Json& object, const char* key) {
  const auto it = object.find(key);
  return (it != object.end() && it->is_string()) ? QString::fromStdString(it->get<std::string>()) : QString();
}

}  // namespace

std::optional<BackendSession> BackendSession::fromJson(const Json& json, qint64 nowSeconds) {
  if (!json.is_object()) return std::nullopt;
  BackendSession s;
  s.accessToken = text(json, "access_token");
  s.refreshToken = text(json, "refresh_token");
  // An absolute expiry wins over a lifetime. At time 1700000000 an "expires_in" of 3600 gives
  // 1700003600; `toJson` writes that absolute value, so reloading does not extend the session.
  if (auto at = json.find("expires_at"); at != json.end() && at->is_number())
    s.expiresAt = at->get<qint64>();
  else if (auto in = json.find("expires_in"); in != json.end() && in->is_number())
    s.expiresAt = nowSeconds + in->get<qint64>();
  if (s.accessToken.isEmpty() || s.refreshToken.isEmpty() || s.expiresAt == 0) return std::nullopt;
  if (auto user = json.find("user"); user != json.end() && user->is_object()) {
    s.user = *user;
    s.userId = text(*user, "id");
    s.email = text(*user, "email");
  }
  return s;
}

// The user id and e-mail are not written separately, because `fromJson` reads them back out of
// "user".
Json BackendSession::toJson() const {
  return Json{{"access_token", accessToken.toStdString()},
              {"token_type", "bearer"},
              {"expires_at", expiresAt},
              {"refresh_token", refreshToken.toStdString()},
              {"user", user}};
}

BackendError BackendError::fromAnswer(int status, const QByteArray& body) {
  BackendError error{status, {}, {}};
  const Json json = parseUntrustedJsonOrDiscarded(
      std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
  if (json.is_object()) {
    for (const char* key : {"msg", "message", "error_description", "error"}) {
      error.message = text(json, key);
      if (!error.message.isEmpty()) break;
    }
    error.code = text(json, "code");
    if (error.code.isEmpty()) error.code = text(json, "error_code");
    // A numeric "code" is the last resort: {"code":400,"error_code":"x"} gives "x", while
    // {"code":400} gives "400".
    if (error.code.isEmpty())
      if (auto code = json.find("code"); code != json.end() && code->is_number())
        error.code = QString::number(code->get<int>());
  }
  if (error.message.isEmpty())
    error.message = QStringLiteral("The server answered with status %1.").arg(status);
  return error;
}

}  // namespace tessaly
