// The /auth/v1 routes against the real server.

#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <vector>

#include "BackendFixture.h"
#include "server/backend/Accounts.h"
#include "server/backend/AuthRoutes.h"
#include "server/backend/Jwt.h"
#include "server/http/Log.h"
#include "server/http/ServerContext.h"
#include "server/store/Clock.h"

namespace tessaly::server::test {
namespace {

constexpr const char* kEmail = "singer@example.com";
// The recovery test repeats this text in a raw JSON body to provoke same_password, so both must
// change together.
constexpr const char* kPassword = "first-password";

// Each test gets its own server and data folder with one account in it, so the outbox starts empty
// and no session carries over from another test.
class AuthTest : public BackendFixture {
 protected:
  // The base must run first: createUser works on the database of the context that
  // BackendFixture::SetUp opens.
  void SetUp() override {
    BackendFixture::SetUp();
    userId_ = createUser(kEmail, kPassword);
  }

  // Passes no user token, so the bearer is the anon key and only the refresh token in the body
  // names the session.
  Reply refresh(const std::string& token) {
    return post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", token}});
  }

  // The newest message in the outbox, or "" when there is none.
  std::string newestMail() {
    // The paths share one folder, so the comparison comes down to the file names, which must sort
    // in the order the mails were written. The folder has to exist before the first mail, since
    // directory_iterator throws on a missing one.
    std::filesystem::path newest;
    for (const auto& entry : std::filesystem::directory_iterator(dataDir() / "outbox"))
      if (newest.empty() || entry.path() > newest) newest = entry.path();
    if (newest.empty()) return {};
    std::ifstream file(newest);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // Takes everything up to the next white space, query included, and answers "" when the mail
  // holds no such link. The link must be absolute and start with http.
  static std::string linkIn(const std::string& mail) {
    std::smatch match;
    return std::regex_search(mail, match, std::regex(R"(http://\S+/auth/v1/verify\?\S+)")) ? match.str() : "";
  }

  // The id of the account made in SetUp, compared with the user ids in replies and with the sub
  // claim of tokens.
  std::string userId_;
};

TEST_F(AuthTest, SignInAnswersASessionWithAUserJwt) {
  const Reply reply = post("/auth/v1/token?grant_type=password",
                           {{"email", "  Singer@Example.com "}, {"password", kPassword}});
  ASSERT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(reply.body["token_type"], "bearer");
  EXPECT_EQ(reply.body["expires_in"], 3600);
  // The clock is read again after the reply, so the two times may differ by a little; 5 seconds of
  // slack absorb that.
  EXPECT_NEAR(reply.body["expires_at"].get<double>(), static_cast<double>(nowSeconds() + 3600), 5);
  EXPECT_EQ(reply.body["user"]["id"], userId_);
  EXPECT_EQ(reply.body["user"]["email"], kEmail);
  EXPECT_FALSE(reply.body["refresh_token"].get<std::string>().empty());

  // Checked with the running server's own secret, so the signature is verified and the claims are
  // not merely decoded.
  const JwtCheck jwt = verifyJwt(reply.body["access_token"], context().secrets.jwtSecret, nowSeconds());
  ASSERT_EQ(jwt.status, JwtStatus::Valid);
  EXPECT_EQ(jwt.claims["sub"], userId_);
  EXPECT_EQ(jwt.claims["aud"], "authenticated");
  EXPECT_EQ(jwt.claims["role"], "authenticated");
  EXPECT_TRUE(jwt.claims["session_id"].is_string());
}

// Signs up over loopback first, then calls the handler directly to play peers that a test on this
// machine cannot be.
TEST_F(AuthTest, ALocalAccountCanBeMadeFromThisMachineOnly) {
  const Reply made = post("/auth/v1/signup", {{"email", "New@Example.com"}, {"password", "secret-1"}});
  ASSERT_EQ(made.status, 200) << made.text;
  EXPECT_EQ(made.body["user"]["email"], "new@example.com");
  EXPECT_FALSE(made.body["refresh_token"].get<std::string>().empty());
  EXPECT_EQ(
      post("/auth/v1/token?grant_type=password", {{"email", "new@example.com"}, {"password", "secret-1"}})
          .status,
      200);
  // Each row breaks one thing only: an address already taken by SetUp, a password of five
  // characters, an address without an @ sign.
  const struct {
    Json body;
    int status;
    const char* code;
  } refused[] = {
      {{{"email", kEmail}, {"password", "another-1"}}, 422, "user_already_exists"},
      {{{"email", "short@example.com"}, {"password", "12345"}}, 422, "weak_password"},
      {{{"email", "no-at-sign"}, {"password", "secret-1"}}, 400, "validation_failed"},
  };
  for (const auto& c : refused) {
    const Reply reply = post("/auth/v1/signup", c.body);
    EXPECT_EQ(reply.status, c.status) << reply.text;
    EXPECT_EQ(reply.body["code"], c.code) << reply.text;
  }

  // The same request from any other peer is refused and makes no account. A
  // forwarding header changes nothing: only the socket's peer counts.
  Accounts accounts(*context().db);
  AuthRoutes routes(context(), accounts);
  for (const char* peer : {"192.0.2.7", "10.0.0.1", "::ffff:192.0.2.7", "2001:db8::1"}) {
    httplib::Request req;
    req.method = "POST";
    req.remote_addr = peer;
    req.headers = {{"apikey", anonKey()}, {"X-Forwarded-For", "127.0.0.1"}};
    req.body = Json{{"email", "remote@example.com"}, {"password", "secret-1"}}.dump();
    httplib::Response res;
    routes.signup(req, res);
    EXPECT_EQ(res.status, 403) << peer;
    EXPECT_EQ(Json::parse(res.body)["code"], "signup_disabled") << peer;
  }
  EXPECT_FALSE(accounts.findByEmail("remote@example.com").has_value());
}

TEST(LoopbackPeer, OnlyAddressesOfThisMachine) {
  for (const char* address : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"})
    EXPECT_TRUE(isLoopbackPeer(address)) << address;
  for (const char* address :
       {"", "0.0.0.0", "128.0.0.1", "10.127.0.1", "127.0.0", "127.0.0.1.5", "127.0.0.256", "127.0.0.1x",
        "::2", "::ffff:10.0.0.1", "localhost", "1127.0.0.1"})
    EXPECT_FALSE(isLoopbackPeer(address)) << address;
}

// The raw bodies are compared as well as the status, because any difference in wording would tell
// a caller which addresses have an account.
TEST_F(AuthTest, WrongPasswordAndUnknownEmailGetTheSameAnswer) {
  const Reply wrongPassword =
      post("/auth/v1/token?grant_type=password", {{"email", kEmail}, {"password", "not-it"}});
  const Reply unknownEmail =
      post("/auth/v1/token?grant_type=password", {{"email", "nobody@example.com"}, {"password", "not-it"}});
  EXPECT_EQ(wrongPassword.status, 400);
  EXPECT_EQ(wrongPassword.body["code"], "invalid_credentials");
  EXPECT_EQ(wrongPassword.body["message"], "Invalid login credentials");
  EXPECT_EQ(unknownEmail.status, wrongPassword.status);
  EXPECT_EQ(unknownEmail.text, wrongPassword.text);
}

TEST_F(AuthTest, RequestsWithoutTheAnonKeyAreRefused) {
  const std::string body = R"({"email":"singer@example.com","password":"first-password"})";
  // "-" leaves the apikey header out, while the empty token still sends the anon key as bearer.
  // The credentials are right, so the missing header alone causes the 401, and the bearer does not
  // stand in for it.
  const Reply missing = request("POST", "/auth/v1/token?grant_type=password", body, "", {}, "-");
  EXPECT_EQ(missing.status, 401);
  EXPECT_EQ(missing.body["message"], "No API key found in request");
  const Reply wrong = request("POST", "/auth/v1/token?grant_type=password", body, "", {}, "not-the-key");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.body["message"], "Invalid API key");
}

// The order of calls matters: the first token is used, then replayed, and only then is the second
// one tried, which until that point was never used.
TEST_F(AuthTest, RefreshRotatesAndAReusedTokenEndsTheSession) {
  const Session session = signIn(kEmail, kPassword);
  const Reply first = refresh(session.refreshToken);
  ASSERT_EQ(first.status, 200) << first.text;
  const std::string second = first.body["refresh_token"];
  EXPECT_NE(second, session.refreshToken);
  EXPECT_EQ(first.body["user"]["id"], userId_);

  const Reply reused = refresh(session.refreshToken);
  EXPECT_EQ(reused.status, 400);
  // The two codes differ: a spent token of a live session is "already used", while a token whose
  // session is gone is "not found", just like one that never existed.
  EXPECT_EQ(reused.body["code"], "refresh_token_already_used");
  // Someone replayed an old token: the whole session is gone, the new token too.
  const Reply afterReuse = refresh(second);
  EXPECT_EQ(afterReuse.status, 400);
  EXPECT_EQ(afterReuse.body["code"], "refresh_token_not_found");

  const Reply unknown = refresh("made-up-token");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body["code"], "refresh_token_not_found");
}

// Walks the whole way: mail, link, redirect, access token, new password, and then the same link
// once more.
TEST_F(AuthTest, RecoveryLinkLeadsToANewPassword) {
  const Reply sent = post("/auth/v1/recover?redirect_to=tessaly%3A%2F%2Freset", {{"email", kEmail}});
  ASSERT_EQ(sent.status, 200);
  EXPECT_EQ(sent.body, Json::object());
  const std::string link = linkIn(newestMail());
  ASSERT_FALSE(link.empty()) << newestMail();
  // Drops scheme and host, since client_ is already bound to the server. The pattern in linkIn
  // guarantees that the path is there to be found.
  const std::string path = link.substr(link.find("/auth/v1/"));

  // The link is opened in a browser: no apikey.
  const Reply verified = request("GET", path, "", "", {}, "-");
  // The HTTP client does not follow redirects by default, so the 303 and its Location can be
  // examined here.
  ASSERT_EQ(verified.status, 303) << verified.text;
  const std::string location = verified.header("Location");
  // rfind with position 0 matches at the very start only, so this is a "starts with" check. The
  // tokens come after the #, in the fragment, which a browser does not send to a server.
  ASSERT_EQ(location.rfind("tessaly://reset#", 0), 0u) << location;
  std::smatch token;
  ASSERT_TRUE(std::regex_search(location, token, std::regex("access_token=([^&]+)")));
  EXPECT_NE(location.find("&type=recovery"), std::string::npos);
  EXPECT_NE(location.find("&refresh_token="), std::string::npos);
  const std::string accessToken = token[1];

  // The same access token serves all three attempts, so a refused password must not end the
  // recovery session.
  const Reply weak = request("PUT", "/auth/v1/user", R"({"password":"short"})", accessToken);
  EXPECT_EQ(weak.status, 422);
  EXPECT_EQ(weak.body["code"], "weak_password");
  const Reply same = request("PUT", "/auth/v1/user", R"({"password":"first-password"})", accessToken);
  EXPECT_EQ(same.status, 422);
  EXPECT_EQ(same.body["code"], "same_password");
  const Reply changed = request("PUT", "/auth/v1/user", R"({"password":"second-password"})", accessToken);
  ASSERT_EQ(changed.status, 200) << changed.text;
  EXPECT_EQ(changed.body["id"], userId_);

  // signIn expects a 200 itself, so this line checks that the new password works; the next one
  // checks that the old one no longer does.
  signIn(kEmail, "second-password");
  EXPECT_EQ(post("/auth/v1/token?grant_type=password", {{"email", kEmail}, {"password", kPassword}}).status,
            400);

  // The link works once; afterwards it sends the error to the target instead.
  const Reply again = request("GET", path, "", "", {}, "-");
  EXPECT_EQ(again.status, 303);
  EXPECT_NE(again.header("Location").find("error_code=otp_expired"), std::string::npos);
}

// The link signs its holder in: it goes to the owner-only outbox alone, and
// the log only says that a message is waiting there.
TEST_F(AuthTest, RecoveryLinkStaysInTheOwnerOnlyOutboxAndOutOfTheLog) {
  // The server answers on its own threads, so the observer may run beside the test and needs the
  // lock.
  std::mutex mutex;
  std::vector<std::string> logged;
  setLogObserver([&](LogLevel, const std::string& message) {
    std::lock_guard lock(mutex);
    logged.push_back(message);
  });
  const Reply sent = post("/auth/v1/recover", {{"email", kEmail}});
  // Removed before the first ASSERT: a failing one leaves the test at once, and the observer would
  // then hold references to locals that are gone.
  setLogObserver({});
  ASSERT_EQ(sent.status, 200);
  const std::string link = linkIn(newestMail());
  ASSERT_FALSE(link.empty()) << newestMail();
  std::smatch token;
  // The bare token is searched for in the log too, since it would be enough on its own without the
  // rest of the link.
  ASSERT_TRUE(std::regex_search(link, token, std::regex("token=([^&]+)")));

  bool waitingSaid = false;
  for (const auto& message : logged) {
    EXPECT_EQ(message.find(token[1].str()), std::string::npos) << message;
    EXPECT_EQ(message.find("/auth/v1/verify"), std::string::npos) << message;
    // One message saying so is enough, so the flag is kept once set, while the two checks above
    // must hold for every message.
    waitingSaid = waitingSaid || message.find("waiting in the outbox") != std::string::npos;
  }
  EXPECT_TRUE(waitingSaid);

  namespace fs = std::filesystem;
  // The mask keeps the nine permission bits and drops special ones such as set-group-ID. The
  // folder must be exactly 0700 and each file in it 0600.
  EXPECT_EQ(fs::status(dataDir() / "outbox").permissions() & fs::perms::all, fs::perms::owner_all);
  for (const auto& entry : fs::directory_iterator(dataDir() / "outbox"))
    EXPECT_EQ(entry.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << entry.path();
}

TEST_F(AuthTest, RecoveryTellsNothingAboutUnknownAddressesAndKeepsTokensAtHome) {
  // Status and body are the same as for a known address; only the outbox, which the caller cannot
  // see, shows that nothing was sent.
  const Reply unknown = post("/auth/v1/recover", {{"email", "nobody@example.com"}});
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.body, Json::object());
  EXPECT_EQ(newestMail(), "");

  // A foreign redirect target is replaced by the workstation's own link.
  ASSERT_EQ(post("/auth/v1/recover?redirect_to=https%3A%2F%2Fevil.example%2F", {{"email", kEmail}}).status,
            200);
  const std::string link = linkIn(newestMail());
  EXPECT_EQ(link.find("evil"), std::string::npos) << link;
  // The foreign target is tried a second time, now on the verify request itself, so the rule must
  // hold at both steps.
  const Reply verified = request(
      "GET", link.substr(link.find("/auth/v1/")) + "&redirect_to=https://evil.example/", "", "", {}, "-");
  EXPECT_EQ(verified.header("Location").rfind("tessaly://", 0), 0u) << verified.header("Location");
}

TEST_F(AuthTest, RecoveryCodeCanBeVerifiedByPost) {
  ASSERT_EQ(post("/auth/v1/recover", {{"email", kEmail}}).status, 200);
  // The match points into the string it was found in, so each mail is kept in a variable of its
  // own for as long as the match is read.
  std::smatch match;
  const std::string mail = newestMail();
  ASSERT_TRUE(std::regex_search(mail, match, std::regex("token=([A-Za-z0-9_-]+)")));
  // Copied out because match is filled again from the second mail.
  const std::string token = match[1];

  // The token is genuine but belongs to another address, and the answer is the code that a used
  // link gets as well.
  const Reply wrongEmail =
      post("/auth/v1/verify", {{"type", "recovery"}, {"email", "other@example.com"}, {"token", token}});
  EXPECT_EQ(wrongEmail.status, 403);
  EXPECT_EQ(wrongEmail.body["code"], "otp_expired");

  // The good attempt takes its token from a new mail, so the test does not depend on whether the
  // first token outlives the failed attempt.
  ASSERT_EQ(post("/auth/v1/recover", {{"email", kEmail}}).status, 200);
  const std::string secondMail = newestMail();
  ASSERT_TRUE(std::regex_search(secondMail, match, std::regex("token=([A-Za-z0-9_-]+)")));
  const Reply verified =
      post("/auth/v1/verify", {{"type", "recovery"}, {"email", kEmail}, {"token", match[1].str()}});
  ASSERT_EQ(verified.status, 200) << verified.text;
  EXPECT_EQ(verified.body["user"]["id"], userId_);
}

TEST_F(AuthTest, UserEndpointChecksTheBearer) {
  const Session session = signIn(kEmail, kPassword);
  const Reply user = get("/auth/v1/user", session.accessToken);
  ASSERT_EQ(user.status, 200);
  EXPECT_EQ(user.body["email"], kEmail);

  httplib::Headers noBearer = {{"apikey", anonKey()}};
  // request() adds an Authorization header every time, so the client is called directly to leave
  // it out.
  auto raw = client_->Get("/auth/v1/user", noBearer);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->status, 401);
  EXPECT_EQ(Json::parse(raw->body)["code"], "no_authorization");

  // Issued two hours ago for one hour, so it ran out an hour ago. It is signed with the real
  // secret, so the signature is not what fails.
  const std::int64_t past = nowSeconds() - 7200;
  const std::string expired = signJwt(
      {{"sub", userId_}, {"role", "authenticated"}, {"session_id", "x"}, {"iat", past}, {"exp", past + 3600}},
      context().secrets.jwtSecret);
  // The anon key is good as apikey but does not pass for a user's bearer here.
  for (const std::string& bad : {expired, std::string("garbage"), anonKey()}) {
    const Reply refused = get("/auth/v1/user", bad);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body["code"], "bad_jwt");
  }
}

// Three sessions of one account show whom each scope reaches: the caller, everyone but the caller,
// or, without a scope, all of them.
TEST_F(AuthTest, SignOutScopes) {
  const Session laptop = signIn(kEmail, kPassword);
  const Session desktop = signIn(kEmail, kPassword);
  const Session studio = signIn(kEmail, kPassword);

  EXPECT_EQ(request("POST", "/auth/v1/logout?scope=local", "", laptop.accessToken).status, 204);
  // The access token has not run out yet; it is refused because its session is gone, so the
  // session is looked up as well as the signature.
  EXPECT_EQ(get("/auth/v1/user", laptop.accessToken).body["code"], "session_not_found");
  EXPECT_EQ(refresh(laptop.refreshToken).status, 400);
  EXPECT_EQ(get("/auth/v1/user", desktop.accessToken).status, 200);

  EXPECT_EQ(request("POST", "/auth/v1/logout?scope=others", "", desktop.accessToken).status, 204);
  EXPECT_EQ(get("/auth/v1/user", desktop.accessToken).status, 200);
  EXPECT_EQ(get("/auth/v1/user", studio.accessToken).status, 403);

  // A fresh session signs out without a scope, and desktop, which had survived so far, must fall
  // with it.
  const Session another = signIn(kEmail, kPassword);
  EXPECT_EQ(request("POST", "/auth/v1/logout", "", another.accessToken).status, 204);
  EXPECT_EQ(get("/auth/v1/user", desktop.accessToken).status, 403);
  EXPECT_EQ(refresh(desktop.refreshToken).status, 400);
  // A signed-out token no longer reaches the tables either.
  EXPECT_EQ(get("/rest/v1/feedback_posts", desktop.accessToken).body["code"], "PGRST301");
}

TEST_F(AuthTest, MalformedBodiesGetFourHundreds) {
  // "[1,2]" is valid JSON but not an object, and gets the same code as broken or empty text.
  for (const std::string& body : {std::string("{not json"), std::string("[1,2]"), std::string("")}) {
    const Reply reply = request("POST", "/auth/v1/token?grant_type=password", body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(reply.body["code"], "bad_json") << body;
  }
  const Reply wrongType = post("/auth/v1/token?grant_type=password", {{"email", 42}, {"password", true}});
  EXPECT_EQ(wrongType.status, 400);
  EXPECT_EQ(post("/auth/v1/token?grant_type=magic", {{"email", kEmail}}).status, 400);
  // Well-formed JSON of just over 100,000 bytes, so it is the size that is refused and not the
  // syntax.
  const Reply huge = request("POST", "/auth/v1/recover", R"({"email":")" + std::string(100000, 'a') + "\"}");
  EXPECT_EQ(huge.status, 413);
}

class AuthRateLimitTest : public AuthTest {
 protected:
  // Called from BackendFixture::SetUp before the server opens. Three attempts in 300 seconds are
  // quickly used up, and the window is long enough not to roll over during the test. The account
  // from SetUp goes straight into the store and uses up no attempt.
  void adjustOptions(ServerOptions& options) override {
    options.authAttempts = {3, std::chrono::seconds(300)};
  }
};

TEST_F(AuthRateLimitTest, SignInAndRecoveryAreLimitedPerClient) {
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(post("/auth/v1/token?grant_type=password", {{"email", kEmail}, {"password", "x"}}).status, 400);
  // The password is right this time, so the 429 shows that the limit holds whatever the
  // credentials are.
  const Reply limited =
      post("/auth/v1/token?grant_type=password", {{"email", kEmail}, {"password", kPassword}});
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body["code"], "over_request_rate_limit");

  // Recovery has a count of its own: it still grants three requests after sign-in is used up, and
  // refuses the fourth with a different code.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(post("/auth/v1/recover", {{"email", kEmail}}).status, 200);
  const Reply mailLimited = post("/auth/v1/recover", {{"email", kEmail}});
  EXPECT_EQ(mailLimited.status, 429);
  EXPECT_EQ(mailLimited.body["code"], "over_email_send_rate_limit");
}

}  // namespace
}  // namespace tessaly::server::test
