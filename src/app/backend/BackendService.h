#pragma once
// The hosted-backend client: accounts (sign-in, reset e-mail, new password,
// sign-out, the authentication-state stream) and the table operations, over
// the backend's HTTP protocol. One instance serves the whole program; it
// lives on the UI thread and every callback runs there.
//
// The session is kept in a file readable only by its owner, restored by
// `initialize`, and refreshed in the background before it expires. Tokens
// and passwords are never printed or logged.

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/backend/BackendTypes.h"
#include "app/net/HttpClient.h"

namespace tessaly {

// Where the e-mailed password-reset link sends the browser back to: the
// desktop entry hands tessaly:// links to the running workstation.
inline constexpr const char* kAuthCallbackUrl = "tessaly://auth-callback";

class BackendService : public QObject {
  Q_OBJECT
 public:
  using AuthListener = std::function<void(AuthEvent, const std::optional<BackendSession>&)>;

  // `sessionFile`: where the session is kept between runs ("" keeps it in
  // memory only).
  BackendService(QUrl baseUrl, QString anonKey, QString sessionFile, QObject* parent = nullptr);
  // Requests still out end with a network error for their callers.
  ~BackendService() override;

  // Restores the stored session (refreshing it first when it expires within
  // 90 s), then starts the background refresh and delivers the initial state
  // to every listener.
  QCoro::Task<> initialize();

  // Delivers the current state to `listener` (once initialised, on the next
  // turn of the event loop), then every change, while `context` lives.
  void onAuthStateChange(QObject* context, AuthListener listener);

  std::optional<BackendSession> currentSession() const { return session_; }
  const QUrl& baseUrl() const { return baseUrl_; }

  QCoro::Task<BackendResult<BackendSession>> signInWithPassword(QString email, QString password);
  // A new account with e-mail and password, signed in at once (POST
  // /auth/v1/signup). The local server allows it from this machine only.
  QCoro::Task<BackendResult<BackendSession>> signUp(QString email, QString password);
  QCoro::Task<BackendResult<Done>> resetPasswordForEmail(QString email, QString redirectTo = {});
  QCoro::Task<BackendResult<Done>> updatePassword(QString newPassword);
  // Ends the session here in every case (also when the server cannot be
  // reached); the answer says whether the server ended it too.
  QCoro::Task<BackendResult<Done>> signOut(QString scope = QStringLiteral("global"));
  QCoro::Task<BackendResult<Done>> refreshSession();
  // Takes the session from a password-recovery link (tessaly://…#access_token=…)
  // and announces the password recovery.
  QCoro::Task<BackendResult<Done>> handleAuthCallback(QUrl url);

  // Tables. `select` answers a JSON array; `selectSingle` exactly one row
  // (an error with code "PGRST116" when there is none); `selectMaybeSingle`
  // the first row or nothing.
  QCoro::Task<BackendResult<Json>> select(QString table, TableQuery query);
  QCoro::Task<BackendResult<Json>> selectSingle(QString table, TableQuery query);
  QCoro::Task<BackendResult<std::optional<Json>>> selectMaybeSingle(QString table, TableQuery query);
  QCoro::Task<BackendResult<Done>> insert(QString table, Json rows);
  QCoro::Task<BackendResult<Done>> remove(QString table, std::vector<std::pair<QString, QString>> equals);

  // How often the background refresh looks at the expiry, and how close to
  // it a session is refreshed.
  static constexpr int kRefreshCheckMs = 30'000;
  static constexpr qint64 kRefreshMarginSeconds = 90;

 private:
  QNetworkRequest request(const QString& path, const QString& query = {}) const;
  QCoro::Task<HttpResponse> send(QByteArray verb, QNetworkRequest request, const Json& body);
  QCoro::Task<BackendResult<BackendSession>> takeSessionFrom(HttpResponse response, AuthEvent event);
  void setSession(std::optional<BackendSession> session, AuthEvent event);
  void emitEvent(AuthEvent event);
  void persistSession() const;
  std::optional<BackendSession> loadStoredSession() const;
  QCoro::Task<> refreshIfExpiring();
  static QString tableQueryString(const TableQuery& query);

  struct Listener {
    QPointer<QObject> context;
    AuthListener callback;
  };

  QNetworkAccessManager network_;
  QUrl baseUrl_;
  QString anonKey_;
  QString sessionFile_;
  std::optional<BackendSession> session_;
  std::vector<Listener> listeners_;
  bool initialized_ = false;
  bool refreshing_ = false;
  QTimer refreshTimer_;
};

}  // namespace tessaly
