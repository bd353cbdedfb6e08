#pragma once
// /auth/v1: password sign-in, refresh with rotation, password recovery by
// e-mail link, the current user, password change and sign-out; and sign-up,
// for a person at this machine only.
// Handlers run on the HTTP pool; all state is in the store or thread-safe.

#include <nlohmann/json.hpp>

#include <string>

#include "server/backend/Accounts.h"
#include "server/backend/MailOutbox.h"
#include "server/backend/RateLimiter.h"
#include "server/backend/Tokens.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace tessaly::server {

class Routes;
struct ServerContext;

inline constexpr std::size_t kMinPasswordLength = 6;
inline constexpr std::size_t kMaxAuthBodyBytes = 64 * 1024;
inline constexpr std::int64_t kRecoveryLinkLifeSeconds = 3600;
// Where a recovery link leads when the request names no acceptable target.
inline constexpr const char* kDefaultRecoveryRedirect = "tessaly://reset-password";

// True for the targets a recovery link may send its tokens to: the
// workstation's own tessaly:// links and pages on this machine. Anything
// else would hand a live session to a stranger's site.
bool isAllowedRedirect(const std::string& url);

// True when `remoteAddress` (the peer of the connection as the socket saw
// it, never a header) is this machine: 127.0.0.0/8, ::1 or an IPv4-mapped
// loopback address.
bool isLoopbackPeer(const std::string& remoteAddress);

class AuthRoutes {
 public:
  AuthRoutes(ServerContext& context, Accounts& accounts);
  void registerRoutes(Routes& routes);

  // POST /auth/v1/signup {"email", "password"}: a new, confirmed account and
  // its session (200 session JSON). Only from a loopback peer: the stand-in
  // lets the person at this machine make a local account, nobody else
  // (403 signup_disabled). Public so tests can present other peers.
  void signup(const httplib::Request& req, httplib::Response& res);

 private:
  void token(const httplib::Request& req, httplib::Response& res);
  void signInWithPassword(const httplib::Request& req, httplib::Response& res, const nlohmann::json& body);
  void refresh(httplib::Response& res, const nlohmann::json& body);
  void recover(const httplib::Request& req, httplib::Response& res);
  void verifyLink(const httplib::Request& req, httplib::Response& res);
  void verifyCode(const httplib::Request& req, httplib::Response& res);
  void getUser(const httplib::Request& req, httplib::Response& res);
  void updateUser(const httplib::Request& req, httplib::Response& res);
  void logout(const httplib::Request& req, httplib::Response& res);

  // The signed-in caller, or nullopt after answering the error itself.
  std::optional<BearerCheck> requireUser(const httplib::Request& req, httplib::Response& res);
  nlohmann::ordered_json startSessionJson(const UserRecord& user);
  std::string issuer() const;
  void sendRecoveryMail(const UserRecord& user, const std::string& redirectTo);

  ServerContext& context_;
  Accounts& accounts_;
  RateLimiter signInLimiter_;
  RateLimiter recoveryLimiter_;
  MailOutbox outbox_;
  std::string dummyPasswordHash_;  // verified against for unknown e-mails
};

}  // namespace tessaly::server
