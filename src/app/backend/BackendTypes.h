#pragma once
// Values exchanged with the hosted backend: the signed-in session, errors as
// the backend reports them, and the events of the authentication state.

#include <QString>
#include <optional>
#include <variant>

#include "core/json/Json.h"

namespace tessaly {

// A signed-in session. Holds secrets: never print or log the tokens.
struct BackendSession {
  QString accessToken;
  QString refreshToken;
  qint64 expiresAt = 0;  // unix seconds
  QString userId;
  QString email;
  Json user = Json::object();  // the user object as the backend sent it

  // A session JSON of the backend (access_token, refresh_token, expires_at or
  // expires_in, user); nullopt when a required part is missing.
  static std::optional<BackendSession> fromJson(const Json& json, qint64 nowSeconds);
  Json toJson() const;
};

// An error answer: the HTTP status (0 when no answer arrived), the backend's
// code ("invalid_credentials", "PGRST116", "23505"…) and its message.
struct BackendError {
  int status = 0;
  QString code;
  QString message;

  // Reads any of the backend's error shapes: text from msg, message,
  // error_description or error; code from code or error_code.
  static BackendError fromAnswer(int status, const QByteArray& body);
  static BackendError network(const QString& text) { return {0, QStringLiteral("network"), text}; }
  bool isRetryable() const { return status == 0 || status >= 500; }
};

// Either a value or the backend's error.
template <class T>
class BackendResult {
 public:
  // A result that has not been filled in yet (coroutine plumbing needs one).
  BackendResult() : data_(BackendError{0, QStringLiteral("pending"), QStringLiteral("No answer yet.")}) {}
  BackendResult(T value) : data_(std::move(value)) {}             // NOLINT(google-explicit-constructor)
  BackendResult(BackendError error) : data_(std::move(error)) {}  // NOLINT(google-explicit-constructor)
  bool ok() const { return std::holds_alternative<T>(data_); }
  const T& value() const { return std::get<T>(data_); }
  T& value() { return std::get<T>(data_); }
  const BackendError& error() const { return std::get<BackendError>(data_); }

 private:
  std::variant<T, BackendError> data_;
};

struct Done {};

enum class AuthEvent { initialSession, signedIn, signedOut, tokenRefreshed, userUpdated, passwordRecovery };

// A select on a table: equality filters, one ordering, a row limit.
struct TableQuery {
  QString columns = QStringLiteral("*");
  std::vector<std::pair<QString, QString>> equals;  // column = value
  QString orderBy;                                  // empty: no ordering
  bool descending = false;
  std::optional<bool> nullsFirst;
  int limit = -1;  // -1: no limit
};

}  // namespace tessaly
