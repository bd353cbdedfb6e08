/*
 * Drives BackendService through sign-in, refresh, sign-out, link callbacks, table queries and
 * remote logging against an in-process HTTP server. The fixture scripts the routes before the
 * server starts, and each answer depends on the request alone, so the password or token a test
 * sends picks the outcome. The tokens form a chain: the password "right" yields access-1 and
 * refresh-1, refresh-1 yields access-2 and refresh-2, and refresh-2 is refused. Tests block on a
 * coroutine with QCoro::waitFor, then compare its result, the session held by the client, the
 * announced events and the last request the server recorded.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include "ScriptedHttpServer.h"
#include "app/backend/BackendService.h"
#include "app/backend/RemoteLog.h"

namespace tessaly {
namespace {

// The same JSON serves as the server's answer and as the content of a stored session file.
// expires_at is counted from the current clock, so an expiresIn of 30 gives a session that is
// about to run out whenever the test runs.
std::string sessionJson(const std::string& access, const std::string& refresh, qint64 expiresIn = 3600) {
  return Json{{"access_token", access},   {"token_type", "bearer"},
              {"expires_in", expiresIn},  {"expires_at", QDateTime::currentSecsSinceEpoch() + expiresIn},
              {"refresh_token", refresh}, {"user", {{"id", "user-1"}, {"email", "singer@example.test"}}}}
      .dump();
}

class BackendServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both grants share this path; only the grant_type query parameter tells a refresh from a
    // password sign-in.
    server.handle("POST", "/auth/v1/token", [](const httplib::Request& req, httplib::Response& res) {
      const Json body = Json::parse(req.body);
      if (req.get_param_value("grant_type") == "refresh_token") {
        // Three outcomes for a refresh: refresh-1 succeeds, "flaky" gets a 503 that says nothing
        // about the token, and any other token gets a final 400. The client has to tell the last
        // two apart, because the first keeps the session and the second ends it.
        if (body["refresh_token"] == "refresh-1")
          res.set_content(sessionJson("access-2", "refresh-2"), "application/json");
        else if (body["refresh_token"] == "flaky")
          res.status = 503;
        else {
          res.status = 400;
          res.set_content(R"({"code":"refresh_token_already_used","message":"Invalid Refresh Token"})",
                          "application/json");
        }
        return;
      }
      if (body["password"] == "right") {
        res.set_content(sessionJson("access-1", "refresh-1"), "application/json");
      } else {
        res.status = 400;
        res.set_content(R"({"code":"invalid_credentials","message":"Invalid login credentials"})",
                        "application/json");
      }
    });
    server.handle("GET", "/auth/v1/user", [](const httplib::Request& req, httplib::Response& res) {
      // Only the access token of the recovery link is accepted, so a successful callback proves
      // that the link's own token was sent as the bearer and not the anon key.
      if (req.get_header_value("Authorization") != "Bearer link-access") {
        res.status = 403;
        res.set_content(R"({"code":"bad_jwt","message":"invalid JWT"})", "application/json");
        return;
      }
      res.set_content(R"({"id":"user-7","email":"lost@example.test"})", "application/json");
    });
    server.handle("POST", "/auth/v1/logout",
                  [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
    server.handle("POST", "/rest/v1/system_logs",
                  [](const httplib::Request&, httplib::Response& res) { res.status = 201; });
    server.handle("GET", "/rest/v1/app_content", [](const httplib::Request&, httplib::Response& res) {
      // PostgREST answers 406 with this code when a single object was asked for and the result is
      // not exactly one row.
      res.status = 406;
      res.set_content(R"({"code":"PGRST116","message":"Cannot coerce the result to a single JSON object"})",
                      "application/json");
    });
    server.handle("GET", "/rest/v1/feedback_posts", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"([{"id": 1, "feedback_votes": []}])", "application/json");
    });
    server.start();
  }

  // Each call builds a new client on the same server, so a second call with the same session file
  // stands for a restart of the program.
  std::unique_ptr<BackendService> makeService(const QString& sessionFile = {}) {
    return std::make_unique<BackendService>(QUrl(QString::fromStdString(server.baseUrl())), "anon-key",
                                            sessionFile);
  }

  test::ScriptedHttpServer server;
  QTemporaryDir dir;
};

TEST_F(BackendServiceTest, SignInStoresThePrivateSessionAndAnnouncesIt) {
  // The auth folder does not exist yet, so the file check below passes only if storing the session
  // also creates its folder.
  const QString file = dir.filePath("auth/session.json");
  auto backend = makeService(file);
  QCoro::waitFor(backend->initialize());
  std::vector<AuthEvent> events;
  QObject context;
  backend->onAuthStateChange(&context, [&](AuthEvent e, const auto&) { events.push_back(e); });
  // Lets queued events run, so that an initial announcement posted to the event loop has arrived
  // before the check.
  QCoreApplication::processEvents();
  ASSERT_EQ(events, std::vector<AuthEvent>{AuthEvent::initialSession});

  const auto result = QCoro::waitFor(backend->signInWithPassword("singer@example.test", "right"));
  ASSERT_TRUE(result.ok()) << result.error().message.toStdString();
  EXPECT_EQ(result.value().userId, "user-1");
  EXPECT_EQ(events.back(), AuthEvent::signedIn);
  const auto request = server.lastRequest();
  EXPECT_EQ(request.header("apikey"), "anon-key");
  // The last request is the sign-in itself. No session exists at that point, so the anon key also
  // serves as the bearer token.
  EXPECT_EQ(request.header("Authorization"), "Bearer anon-key");
  EXPECT_EQ(request.target, "/auth/v1/token?grant_type=password");

  ASSERT_TRUE(QFile::exists(file));
  // The file holds tokens: masked with the read bits of group and others, its permissions must
  // come out empty.
  EXPECT_EQ(QFile::permissions(file) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
            QFileDevice::Permissions());

  // A second start restores it.
  auto restarted = makeService(file);
  QCoro::waitFor(restarted->initialize());
  ASSERT_TRUE(restarted->currentSession().has_value());
  // access-1 and not access-2: the stored session has nearly an hour left, so it is taken as it
  // is, without a refresh.
  EXPECT_EQ(restarted->currentSession()->accessToken, "access-1");
}

TEST_F(BackendServiceTest, AWrongPasswordCarriesTheServersMessage) {
  auto backend = makeService();
  const auto result = QCoro::waitFor(backend->signInWithPassword("singer@example.test", "wrong"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().status, 400);
  EXPECT_EQ(result.error().code, "invalid_credentials");
  EXPECT_EQ(result.error().message, "Invalid login credentials");
  EXPECT_FALSE(backend->currentSession());
}

TEST_F(BackendServiceTest, RefreshRotatesAndAFatalRefreshSignsOut) {
  auto backend = makeService();
  ASSERT_TRUE(QCoro::waitFor(backend->signInWithPassword("a@b.c", "right")).ok());
  std::vector<AuthEvent> events;
  QObject context;
  // Subscribed after the sign-in. The checks look at the last event, because an initial one may
  // come before it.
  backend->onAuthStateChange(&context, [&](AuthEvent e, const auto&) { events.push_back(e); });

  ASSERT_TRUE(QCoro::waitFor(backend->refreshSession()).ok());
  EXPECT_EQ(backend->currentSession()->refreshToken, "refresh-2");
  // The refresh is sent with the access token still held at that moment, not with the anon key
  // that the sign-in used.
  EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer access-1");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), AuthEvent::tokenRefreshed);

  // refresh-2 is unknown to this server: the answer is final, the session ends.
  EXPECT_FALSE(QCoro::waitFor(backend->refreshSession()).ok());
  EXPECT_FALSE(backend->currentSession());
  EXPECT_EQ(events.back(), AuthEvent::signedOut);
}

TEST_F(BackendServiceTest, AnExpiringStoredSessionIsRefreshedAtStart) {
  const QString file = dir.filePath("session.json");
  QFile stored(file);
  ASSERT_TRUE(stored.open(QIODevice::WriteOnly));
  // With 30 seconds left the session has not expired yet but already counts as expiring, so
  // initialize() trades refresh-1 for access-2 before it returns.
  stored.write(QByteArray::fromStdString(sessionJson("old-access", "refresh-1", 30)));
  stored.close();
  auto backend = makeService(file);
  QCoro::waitFor(backend->initialize());
  ASSERT_TRUE(backend->currentSession());
  EXPECT_EQ(backend->currentSession()->accessToken, "access-2");

  // A server that cannot answer now keeps the stored session.
  ASSERT_TRUE(stored.open(QIODevice::WriteOnly | QIODevice::Truncate));
  stored.write(QByteArray::fromStdString(sessionJson("old-access", "flaky", 30)));
  stored.close();
  auto offline = makeService(file);
  QCoro::waitFor(offline->initialize());
  ASSERT_TRUE(offline->currentSession());
  EXPECT_EQ(offline->currentSession()->accessToken, "old-access");
}

TEST_F(BackendServiceTest, SignOutEndsTheSessionEvenWhenTheServerRefuses) {
  auto backend = makeService();
  ASSERT_TRUE(QCoro::waitFor(backend->signInWithPassword("a@b.c", "right")).ok());
  EXPECT_TRUE(QCoro::waitFor(backend->signOut()).ok());  // 401 counts as ended
  EXPECT_FALSE(backend->currentSession());
  EXPECT_EQ(server.lastRequest().target, "/auth/v1/logout?scope=global");
}

TEST_F(BackendServiceTest, TableQueriesAreEncoded) {
  auto backend = makeService();
  TableQuery query;
  query.columns = "*, feedback_votes(user_id)";
  // A raw space or ampersand would break the query string; the ampersand would start a new
  // parameter. Encoded, the value reads open%20%26%20new.
  query.equals = {{"status", "open & new"}};
  query.orderBy = "created_at";
  query.descending = true;
  // PostgreSQL puts nulls first in a descending order, so nulls at the end have to be asked for
  // with nullslast.
  query.nullsFirst = false;
  const auto rows = QCoro::waitFor(backend->select("feedback_posts", query));
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows.value()[0]["feedback_votes"], Json::array());
  EXPECT_EQ(server.lastRequest().target,
            "/rest/v1/feedback_posts?select=%2A%2C%20feedback_votes%28user_id%29&status=eq.open%20%26%20new"
            "&order=created_at.desc.nullslast");
}

TEST_F(BackendServiceTest, ARecoveryLinkSignsInAndAnnouncesTheRecovery) {
  auto backend = makeService();
  std::vector<AuthEvent> events;
  QObject context;
  backend->onAuthStateChange(&context, [&](AuthEvent e, const auto&) { events.push_back(e); });
  const qint64 expiresAt = QDateTime::currentSecsSinceEpoch() + 3600;
  // The tokens travel in the fragment and the link names no user, so the id and email checked
  // below can only come from the /auth/v1/user route.
  const QUrl link(
      QStringLiteral("tessaly://auth-callback#access_token=link-access&expires_at=%1&expires_in=3600"
                     "&refresh_token=link-refresh&token_type=bearer&type=recovery")
          .arg(expiresAt));
  ASSERT_TRUE(QCoro::waitFor(backend->handleAuthCallback(link)).ok());
  // The whole list is compared: a recovery announces passwordRecovery alone, with no signedIn
  // beside it.
  ASSERT_EQ(events, std::vector<AuthEvent>{AuthEvent::passwordRecovery});
  EXPECT_EQ(backend->currentSession()->userId, "user-7");
  EXPECT_EQ(backend->currentSession()->email, "lost@example.test");

  // An expired link comes back with an error instead of tokens.
  const QUrl expired(
      "tessaly://auth-callback#error=access_denied&error_code=otp_expired"
      "&error_description=Email+link+is+invalid+or+has+expired");
  const auto refused = QCoro::waitFor(backend->handleAuthCallback(expired));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "otp_expired");
  // A link with tokens the server does not accept leaves no session behind.
  auto fresh = makeService();
  // The link is well formed and its expiry lies far ahead, so only the server's 403 for this token
  // shows that it is worthless. The session may therefore be kept only after that answer.
  const QUrl forged(
      "tessaly://auth-callback#access_token=forged&expires_at=9999999999&refresh_token=x&type=recovery");
  EXPECT_FALSE(QCoro::waitFor(fresh->handleAuthCallback(forged)).ok());
  EXPECT_FALSE(fresh->currentSession());
}

TEST_F(BackendServiceTest, RemoteLogRecordsSignedOutRowsAndAboutTextFallsBack) {
  auto backend = makeService();
  RemoteLog log(*backend);
  QCoro::waitFor(log.logEvent("hello", kPlatformTag, "INFO"));
  const Json row = Json::parse(server.lastRequest().body);
  // Nobody is signed in, so the row names no user, yet it is still sent.
  EXPECT_TRUE(row["user_id"].is_null());
  EXPECT_EQ(row["layer"], "client");
  EXPECT_EQ(row["severity"], "INFO");
  EXPECT_EQ(row["message"], "hello");
  // Asks PostgREST not to send the written row back.
  EXPECT_EQ(server.lastRequest().header("Prefer"), "return=minimal");

  // The 406 scripted in the fixture turns into a fixed text for the reader instead of an error for
  // the caller.
  EXPECT_EQ(QCoro::waitFor(log.fetchAppContent()), "Failed to load content.");
  EXPECT_EQ(server.lastRequest().header("Accept"), "application/vnd.pgrst.object+json");
}

}  // namespace
}  // namespace tessaly
