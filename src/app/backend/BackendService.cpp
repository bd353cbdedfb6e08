/*
 * Talks to the hosted backend over HTTP for accounts and table rows, and holds the one session
 * that authenticates both. A call builds its request with `request`, sends it with `send`, and
 * turns the answer into a value or a BackendError. New sessions pass through `takeSessionFrom` to
 * `setSession`, which stores them and then tells the listeners. `initialize` has to run before
 * listeners get their initial state and before the timer begins renewing the session. Because
 * `session_` can change while a request is out, code that resumes after a wait must look at it
 * again.
 */
#include "app/backend/BackendService.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrlQuery>
#include "app/io/AtomicFileQt.h"
#include "core/json/UntrustedJson.h"

namespace tessaly {
namespace {

qint64 nowSeconds() {
  return QDateTime::currentSecsSinceEpoch();
}

// Escapes everything except letters, digits and "-._~", so a value cannot end its own parameter:
// "a&b=c" becomes "a%26b%3Dc".
QByteArray encode(const QString& value) {
  return QUrl::toPercentEncoding(value);
}

Json parseBody(const QByteArray& body) {
  return parseUntrustedJsonOrDiscarded(
      std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
}

constexpr auto kSingleObject = "application/vnd.pgrst.object+json";

// The error an exchange ended with: no answer, or an error status.
std::optional<BackendError> failureOf(const HttpResponse& response) {
  // The missing answer is tested first because there is then no status to judge. It becomes an
  // error with status 0, which `isRetryable` accepts just like a 5xx.
  if (!response.answered()) return BackendError::network(response.networkError);
  if (!response.ok()) return BackendError::fromAnswer(response.status, response.body);
  return std::nullopt;
}

// Equality filters as the table protocol writes them: col=eq.value, ANDed.
QStringList equalityFilters(const std::vector<std::pair<QString, QString>>& equals) {
  // No pairs give an empty list, and the request then carries no row filter at all. For `remove`
  // that means nothing narrows the rows, so its callers must pass the pairs that do.
  QStringList parts;
  for (const auto& [column, value] : equals) parts << encode(column) + "=eq." + encode(value);
  return parts;
}

}  // namespace

BackendService::BackendService(QUrl baseUrl, QString anonKey, QString sessionFile, QObject* parent)
    : QObject(parent),
      baseUrl_(std::move(baseUrl)),
      anonKey_(std::move(anonKey)),
      sessionFile_(std::move(sessionFile)) {
  // The timer is only set up here; `initialize` starts it once the stored session has been dealt
  // with. The task from `refreshIfExpiring` is dropped on purpose: a QCoro task starts at once and
  // runs on without its Task object.
  refreshTimer_.setInterval(kRefreshCheckMs);
  connect(&refreshTimer_, &QTimer::timeout, this, [this] { refreshIfExpiring(); });
}

BackendService::~BackendService() {
  // Both steps run in the destructor body, while `network_` and the other members still exist.
  refreshTimer_.stop();
  abortPendingReplies(network_);
}

// --- requests

QNetworkRequest BackendService::request(const QString& path, const QString& query) const {
  QUrl url = baseUrl_;
  // One trailing slash of the base path is dropped because `path` brings its own: a base path
  // "/api/" with "/rest/v1/x" gives "/api/rest/v1/x".
  url.setPath(url.path().chopped(url.path().endsWith('/') ? 1 : 0) + path);
  // Strict mode takes the query as already percent-encoded, so callers must encode their values
  // first.
  if (!query.isEmpty()) url.setQuery(query, QUrl::StrictMode);
  QNetworkRequest req(url);
  req.setRawHeader("apikey", anonKey_.toUtf8());
  // Signed out, the anonymous key doubles as the bearer token. The token is read when the request
  // is built, so a later change of session does not affect a request already made.
  const QString bearer = session_ ? session_->accessToken : anonKey_;
  req.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
  req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  return req;
}

// A null `body` sends no bytes. This is a plain function, not a coroutine: the body is serialised
// before it returns, so the caller's Json need not outlive the call.
QCoro::Task<HttpResponse> BackendService::send(QByteArray verb, QNetworkRequest req, const Json& body) {
  const QByteArray bytes = body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump());
  return sendHttpRequest(network_, std::move(verb), std::move(req), bytes, std::chrono::seconds(30));
}

// --- session life

QCoro::Task<> BackendService::initialize() {
  session_ = loadStoredSession();
  // With 80 s left the session is renewed before the initial state goes out; with exactly 90 s
  // left it is not. Listeners already registered may therefore see tokenRefreshed or signedOut
  // before initialSession.
  if (session_ && session_->expiresAt - nowSeconds() < kRefreshMarginSeconds) {
    const auto refreshed = co_await refreshSession();
    if (!refreshed.ok() && refreshed.error().isRetryable()) {
      // Offline at start: keep the stored session; the timer tries again.
    }
  }
  // No wait lies between setting the flag and the loop, so a listener gets its initial state
  // either here or from `onAuthStateChange`, not from both. The session is copied into each
  // delivery, and a context destroyed before its turn cancels it.
  initialized_ = true;
  refreshTimer_.start();
  for (const Listener& l : listeners_)
    QTimer::singleShot(0, l.context, [cb = l.callback, s = session_] { cb(AuthEvent::initialSession, s); });
}

void BackendService::onAuthStateChange(QObject* context, AuthListener listener) {
  listeners_.push_back({context, listener});
  if (initialized_)
    QTimer::singleShot(0, context, [listener, s = session_] { listener(AuthEvent::initialSession, s); });
}

void BackendService::emitEvent(AuthEvent event) {
  // Listeners whose context is gone are dropped here, before the copy is made. The context is
  // tested again in the loop because one callback may destroy the context of another.
  std::erase_if(listeners_, [](const Listener& l) { return l.context.isNull(); });
  const auto listeners = listeners_;  // a listener may subscribe another
  for (const Listener& l : listeners)
    if (l.context) l.callback(event, session_);
}

// The order matters: `persistSession` and `emitEvent` both read `session_`, and the file is
// already up to date when listeners run.
void BackendService::setSession(std::optional<BackendSession> session, AuthEvent event) {
  session_ = std::move(session);
  persistSession();
  emitEvent(event);
}

void BackendService::persistSession() const {
  if (sessionFile_.isEmpty()) return;
  // Signing out deletes the file, so the next start finds no session.
  if (!session_) {
    QFile::remove(sessionFile_);
    return;
  }
  // The folder and the file are the owner's alone: the file holds tokens.
  const QString folder = QFileInfo(sessionFile_).absolutePath();
  QDir().mkpath(folder);
  QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const QByteArray text = QByteArray::fromStdString(session_->toJson().dump());
  // A failed write is only logged; the session stays usable in memory for this run.
  if (const Status written = writeFileAtomically(sessionFile_, text, 0600); !written)
    qWarning().noquote() << "Could not store the session:" << QString::fromStdString(written.error());
}

// A missing or unreadable file, or one without a complete session, counts as signed out and is not
// an error.
std::optional<BackendSession> BackendService::loadStoredSession() const {
  if (sessionFile_.isEmpty()) return std::nullopt;
  QFile file(sessionFile_);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return BackendSession::fromJson(parseBody(file.readAll()), nowSeconds());
}

QCoro::Task<> BackendService::refreshIfExpiring() {
  // The timer may fire again while a refresh is still out, since the request timeout is as long as
  // the timer interval; the flag keeps this path from sending a second one.
  if (!session_ || refreshing_) co_return;
  if (session_->expiresAt - nowSeconds() >= kRefreshMarginSeconds) co_return;
  co_await refreshSession();
}

// Only a complete session reaches `setSession`; on any failure `session_` and the file stay as
// they were. The current time is passed on because the answer may give a lifetime instead of an
// expiry.
QCoro::Task<BackendResult<BackendSession>> BackendService::takeSessionFrom(HttpResponse response,
                                                                           AuthEvent event) {
  if (auto failure = failureOf(response)) co_return *failure;
  auto session = BackendSession::fromJson(parseBody(response.body), nowSeconds());
  if (!session)
    co_return BackendError{response.status, QStringLiteral("bad_session"),
                           QStringLiteral("The server sent an incomplete session.")};
  setSession(*session, event);
  co_return *session;
}

// --- authentication

QCoro::Task<BackendResult<BackendSession>> BackendService::signInWithPassword(QString email,
                                                                              QString password) {
  Json body = Json::object();  // (built key by key: GCC 12 mis-compiles braced JSON inside coroutines)
  body["email"] = email.toStdString();
  body["password"] = password.toStdString();
  auto response = co_await send("POST", request("/auth/v1/token", "grant_type=password"), body);
  auto session = co_await takeSessionFrom(std::move(response), AuthEvent::signedIn);
  co_return session;
}

// An account answer that carries no session ends as "bad_session", and the listeners hear nothing.
QCoro::Task<BackendResult<BackendSession>> BackendService::signUp(QString email, QString password) {
  Json body = Json::object();  // (built key by key: GCC 12 mis-compiles braced JSON inside coroutines)
  body["email"] = email.toStdString();
  body["password"] = password.toStdString();
  auto response = co_await send("POST", request("/auth/v1/signup"), body);
  auto session = co_await takeSessionFrom(std::move(response), AuthEvent::signedIn);
  co_return session;
}

QCoro::Task<BackendResult<Done>> BackendService::resetPasswordForEmail(QString email, QString redirectTo) {
  const QString query =
      redirectTo.isEmpty() ? QString() : "redirect_to=" + QString::fromUtf8(encode(redirectTo));
  Json body = Json::object();
  body["email"] = email.toStdString();
  const auto response = co_await send("POST", request("/auth/v1/recover", query), body);
  if (auto failure = failureOf(response)) co_return *failure;
  co_return Done{};
}

QCoro::Task<BackendResult<Done>> BackendService::updatePassword(QString newPassword) {
  if (!session_)
    co_return BackendError{401, QStringLiteral("no_authorization"), QStringLiteral("Not signed in.")};
  Json body = Json::object();
  body["password"] = newPassword.toStdString();
  const auto response = co_await send("PUT", request("/auth/v1/user"), body);
  if (auto failure = failureOf(response)) co_return *failure;
  Json user = parseBody(response.body);
  // The user may come bare or wrapped in a "user" field; both are reduced to the bare object.
  if (user.is_object() && user.contains("user") && user["user"].is_object()) user = user["user"];
  // The session is tested again because a sign-out may have finished during the request. Only the
  // user object is replaced; tokens and expiry carry over.
  if (session_ && user.is_object()) {
    BackendSession updated = *session_;
    updated.user = user;
    setSession(updated, AuthEvent::userUpdated);
  }
  co_return Done{};
}

QCoro::Task<BackendResult<Done>> BackendService::signOut(QString scope) {
  if (!session_) co_return Done{};
  // The request has to be built before the session is cleared, since it is authenticated with that
  // session's token.
  const auto response = co_await send("POST", request("/auth/v1/logout", "scope=" + scope), Json());
  setSession(std::nullopt, AuthEvent::signedOut);
  if (!response.answered()) co_return BackendError::network(response.networkError);
  // 401, 403 and 404 count as success: the server no longer accepts this session, so nothing is
  // left to end. A 500 is reported, though the session here is already gone.
  const bool endedOrUnknown =
      response.ok() || response.status == 401 || response.status == 403 || response.status == 404;
  if (!endedOrUnknown) co_return BackendError::fromAnswer(response.status, response.body);
  co_return Done{};
}

QCoro::Task<BackendResult<Done>> BackendService::refreshSession() {
  if (!session_) co_return BackendError{401, QStringLiteral("no_session"), QStringLiteral("Not signed in.")};
  refreshing_ = true;
  Json body = Json::object();
  body["refresh_token"] = session_->refreshToken.toStdString();
  auto response = co_await send("POST", request("/auth/v1/token", "grant_type=refresh_token"), body);
  // Cleared before the answer is handled, because `takeSessionFrom` runs listeners.
  refreshing_ = false;
  auto result = co_await takeSessionFrom(std::move(response), AuthEvent::tokenRefreshed);
  if (result.ok()) co_return Done{};
  // No answer or a 503 keeps the session for a later try. A 400, or a success without a complete
  // session, cannot improve by repeating, so the user is signed out.
  if (!result.error().isRetryable()) {
    qWarning().noquote() << "The session could not be renewed:" << result.error().message;
    setSession(std::nullopt, AuthEvent::signedOut);
  }
  co_return result.error();
}

QCoro::Task<BackendResult<Done>> BackendService::handleAuthCallback(QUrl url) {
  // The fragment is split while still encoded, so an escaped "&" inside a value does not cut it in
  // two.
  const QUrlQuery fragment(url.fragment(QUrl::FullyEncoded));
  if (fragment.hasQueryItem("error_description"))
    co_return BackendError{403, fragment.queryItemValue("error_code"),
                           fragment.queryItemValue("error_description", QUrl::FullyDecoded)};
  Json json = Json::object();
  json["access_token"] = fragment.queryItemValue("access_token").toStdString();
  json["refresh_token"] = fragment.queryItemValue("refresh_token").toStdString();
  // A missing or non-numeric expiry becomes 0, which `fromJson` refuses, so such a link ends as
  // "bad_link".
  json["expires_at"] = fragment.queryItemValue("expires_at").toLongLong();
  auto session = BackendSession::fromJson(json, nowSeconds());
  if (!session)
    co_return BackendError{400, QStringLiteral("bad_link"),
                           QStringLiteral("The link does not hold a session.")};

  // Set directly and not through `setSession`, so nothing is stored or announced until the lookup
  // has succeeded.
  session_ = *session;  // the user lookup below authenticates with it
  const auto response = co_await send("GET", request("/auth/v1/user"), Json());
  if (!response.ok()) {
    session_.reset();
    if (!response.answered()) co_return BackendError::network(response.networkError);
    co_return BackendError::fromAnswer(response.status, response.body);
  }
  const Json user = parseBody(response.body);
  session->user = user;
  session->userId = QString::fromStdString(user.value("id", ""));
  session->email = QString::fromStdString(user.value("email", ""));
  const bool recovery = fragment.queryItemValue("type") == "recovery";
  setSession(*session, recovery ? AuthEvent::passwordRecovery : AuthEvent::signedIn);
  co_return Done{};
}

// --- tables

QString BackendService::tableQueryString(const TableQuery& q) {
  // Descending by created_at with nulls last, user_id 42 and limit 5 gives
  // "select=%2A&user_id=eq.42&order=created_at.desc.nullslast&limit=5". A limit of 0 is sent; a
  // negative one is left out.
  QStringList parts{"select=" + QString::fromUtf8(encode(q.columns))};
  parts << equalityFilters(q.equals);
  if (!q.orderBy.isEmpty()) {
    QString order = q.orderBy + (q.descending ? ".desc" : ".asc");
    if (q.nullsFirst) order += *q.nullsFirst ? ".nullsfirst" : ".nullslast";
    parts << "order=" + QString::fromUtf8(encode(order));
  }
  if (q.limit >= 0) parts << "limit=" + QString::number(q.limit);
  return parts.join('&');
}

QCoro::Task<BackendResult<Json>> BackendService::select(QString table, TableQuery query) {
  const auto response = co_await send("GET", request("/rest/v1/" + table, tableQueryString(query)), Json());
  if (auto failure = failureOf(response)) co_return *failure;
  Json rows = parseBody(response.body);
  if (!rows.is_array())
    co_return BackendError{response.status, QStringLiteral("bad_answer"),
                           QStringLiteral("The server did not send rows.")};
  co_return rows;
}

QCoro::Task<BackendResult<Json>> BackendService::selectSingle(QString table, TableQuery query) {
  QNetworkRequest req = request("/rest/v1/" + table, tableQueryString(query));
  // Asks for a bare object instead of the usual array, which is why the answer is checked with
  // `is_object`.
  req.setRawHeader("Accept", kSingleObject);
  const auto response = co_await send("GET", req, Json());
  if (auto failure = failureOf(response)) co_return *failure;
  Json row = parseBody(response.body);
  if (!row.is_object())
    co_return BackendError{response.status, QStringLiteral("bad_answer"),
                           QStringLiteral("The server did not send a row.")};
  co_return row;
}

QCoro::Task<BackendResult<std::optional<Json>>> BackendService::selectMaybeSingle(QString table,
                                                                                  TableQuery query) {
  // Overrides the caller's limit. No match is a success holding an empty optional, so callers can
  // tell it from a failed request.
  query.limit = 1;
  auto rows = co_await select(table, query);
  if (!rows.ok()) co_return rows.error();
  if (rows.value().empty()) co_return std::optional<Json>();
  co_return std::optional<Json>(rows.value()[0]);
}

QCoro::Task<BackendResult<Done>> BackendService::insert(QString table, Json rows) {
  QNetworkRequest req = request("/rest/v1/" + table);
  // The inserted rows are not wanted back, so the status alone decides success.
  req.setRawHeader("Prefer", "return=minimal");
  const auto response = co_await send("POST", req, rows);
  if (auto failure = failureOf(response)) co_return *failure;
  co_return Done{};
}

QCoro::Task<BackendResult<Done>> BackendService::remove(QString table,
                                                        std::vector<std::pair<QString, QString>> equals) {
  const QString filters = equalityFilters(equals).join('&');
  const auto response = co_await send("DELETE", request("/rest/v1/" + table, filters), Json());
  if (auto failure = failureOf(response)) co_return *failure;
  co_return Done{};
}

}  // namespace tessaly
