// The JWT check and the attempt counter, driven with chosen times.

#include <gtest/gtest.h>

#include "server/backend/Crypto.h"
#include "server/backend/Jwt.h"
#include "server/backend/RateLimiter.h"

namespace tessaly::server::test {
namespace {

// Passed to verifyJwt as the current time, so the results do not depend on the machine's clock.
constexpr std::int64_t kNow = 1'800'000'000;
const std::string kSecret = "a-secret-of-the-right-length-for-hs256!";

// Sets the issue time an hour before the expiry. Passing another secret gives a well-formed token
// whose signature does not match kSecret.
std::string tokenExpiringAt(std::int64_t exp, const std::string& secret = kSecret) {
  return signJwt({{"sub", "u"}, {"role", "authenticated"}, {"iat", exp - 3600}, {"exp", exp}}, secret);
}

// Replaces the header of a signed token, keeping payload and signature.
std::string withHeader(const std::string& token, const std::string& headerJson) {
  // The kept part begins with the first dot itself, so no separator is added.
  return base64UrlEncode(headerJson) + token.substr(token.find('.'));
}

// Replaces the payload, keeping header and signature.
std::string withPayload(const std::string& token, const std::string& payloadJson) {
  // The first dot stays with the header and the last dot with the signature, so only the middle
  // part changes.
  const auto first = token.find('.');
  const auto last = token.rfind('.');
  return token.substr(0, first + 1) + base64UrlEncode(payloadJson) + token.substr(last);
}

TEST(JwtTest, AcceptsOnlyUnalteredUnexpiredHs256Tokens) {
  // A token 20 seconds late passes and one 40 seconds late does not, so the tolerated skew lies
  // between. Cutting after the last dot leaves three parts with an empty signature, a bad
  // signature; cutting before it leaves two parts, which is malformed.
  const std::string good = tokenExpiringAt(kNow + 60);
  struct Case {
    const char* name;
    std::string token;
    JwtStatus expected;
  } cases[] = {
      {"valid", good, JwtStatus::Valid},
      {"expired within the clock skew", tokenExpiringAt(kNow - 20), JwtStatus::Valid},
      {"expired beyond the clock skew", tokenExpiringAt(kNow - 40), JwtStatus::Expired},
      {"signed with another secret", tokenExpiringAt(kNow + 60, "another-secret"), JwtStatus::BadSignature},
      {"payload altered", withPayload(good, R"({"sub":"admin","role":"authenticated","exp":9999999999})"),
       JwtStatus::BadSignature},
      {"algorithm none", withHeader(good, R"({"alg":"none","typ":"JWT"})"), JwtStatus::Malformed},
      {"algorithm HS512", withHeader(good, R"({"alg":"HS512","typ":"JWT"})"), JwtStatus::Malformed},
      {"signature removed", good.substr(0, good.rfind('.') + 1), JwtStatus::BadSignature},
      {"two parts", good.substr(0, good.rfind('.')), JwtStatus::Malformed},
      {"not base64", "!!!.???.***", JwtStatus::Malformed},
      {"empty", "", JwtStatus::Malformed},
  };
  for (const auto& c : cases) EXPECT_EQ(verifyJwt(c.token, kSecret, kNow).status, c.expected) << c.name;
  EXPECT_EQ(verifyJwt(good, kSecret, kNow).claims["sub"], "u");
}

TEST(RateLimiterTest, CountsPerClientWithinASlidingWindow) {
  // Allows 3 attempts in any 300 seconds for each address.
  RateLimiter limiter({3, std::chrono::seconds(300)});
  const auto start = RateLimiter::Clock::time_point{} + std::chrono::hours(1);
  using std::chrono::seconds;
  EXPECT_TRUE(limiter.tryAcquire("10.0.0.1", start));
  EXPECT_TRUE(limiter.tryAcquire("10.0.0.1", start + seconds(100)));
  EXPECT_TRUE(limiter.tryAcquire("10.0.0.1", start + seconds(200)));
  // The attempts at 0, 100 and 200 are all less than 300 seconds old, so the allowance is used up.
  EXPECT_FALSE(limiter.tryAcquire("10.0.0.1", start + seconds(299)));
  EXPECT_TRUE(limiter.tryAcquire("10.0.0.2", start + seconds(299)));  // another address
  // The first attempt leaves the window: one more is allowed, then none.
  EXPECT_TRUE(limiter.tryAcquire("10.0.0.1", start + seconds(300)));
  // Now 100, 200 and 300 count. At 400 the one at 100 has aged out, leaving two, so a further
  // attempt passes; had the refusals at 299 and 301 counted, it would not.
  EXPECT_FALSE(limiter.tryAcquire("10.0.0.1", start + seconds(301)));
  // Refused attempts are not counted: waiting out the window always helps.
  EXPECT_TRUE(limiter.tryAcquire("10.0.0.1", start + seconds(400)));
}

}  // namespace
}  // namespace tessaly::server::test
