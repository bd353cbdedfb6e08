/*
 * Answers the sign-in calls under /auth/v1 as JSON, or as redirects for links opened from an
 * e-mail. Apart from that link, a handler first admits the request, then takes a rate-limit slot
 * and parses the body where it needs them, and a helper that returns false or nullopt has already
 * sent the error. Password sign-in, sign-up and both recovery paths end in one step that opens a
 * session and builds its JSON, while refresh builds the same JSON from a rotated session. The
 * handlers share the account store, two rate limiters, the mail outbox and one dummy hash.
 */
#include "server/backend/AuthRoutes.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>

#include "server/backend/Crypto.h"
#include "server/http/HttpJson.h"
#include "server/http/Log.h"
#include "server/http/Routes.h"
#include "server/http/ServerContext.h"

namespace tessaly::server {
namespace {

// The error shape of the auth routes: code and message first, then the members of `extra`. A
// member of `extra` named code or message would replace the standard one.
void sendAuthError(httplib::Response& res, int status, const std::string& code, const std::string& message,
                   nlohmann::ordered_json extra = nlohmann::ordered_json::object()) {
  nlohmann::ordered_json body = {{"code", code}, {"message", message}};
  for (auto& [key, value] : extra.items()) body[key] = value;
  sendJson(res, status, body);
}

void sendInvalidCredentials(httplib::Response& res) {
  sendAuthError(res, 400, "invalid_credentials", "Invalid login credentials");
}

void sendOtpExpired(httplib::Response& res) {
  sendAuthError(res, 403, "otp_expired", "Email link is invalid or has expired");
}

// Every answer of the auth routes says which error format it speaks.
void markApiVersion(httplib::Response& res) {
  res.set_header("X-Supabase-Api-Version", "2024-01-01");
}

// The apikey check and body bounds shared by the routes; false after answering.
bool admitRequest(const httplib::Request& req, httplib::Response& res, const BackendSecrets& secrets) {
  // The header goes on before the checks, so refusals carry it too.
  markApiVersion(res);
  if (auto problem = apiKeyProblem(req, secrets)) {
    sendJson(res, 401, *problem);
    return false;
  }
  // Counts the bytes received: exactly 65536 still passes, 65537 gets 413. The routes register the
  // same limit, but a handler called directly, as signup can be, meets it only here.
  if (req.body.size() > kMaxAuthBodyBytes) {
    sendAuthError(res, 413, "request_too_large", "Request body too large");
    return false;
  }
  return true;
}

// Accepts only a JSON object, so callers can look up members without checking the type again.
// Arrays, bare values and unparsable text get the same 400, and on nullopt the caller must return
// without writing to `res`.
std::optional<nlohmann::json> objectBody(const httplib::Request& req, httplib::Response& res) {
  auto body = parseJsonBody(req);
  if (!body || !body->is_object()) {
    sendAuthError(res, 400, "bad_json", "Could not parse request body as JSON");
    return std::nullopt;
  }
  return std::move(body).value();
}

bool startsWithOrigin(const std::string& url, const std::string& origin) {
  if (url.rfind(origin, 0) != 0) return false;
  if (url.size() == origin.size()) return true;
  const char next = url[origin.size()];
  return next == ':' || next == '/' || next == '?' || next == '#';
}

// With no '#', find gives npos and substr returns the whole string.
std::string withoutFragment(const std::string& url) {
  return url.substr(0, url.find('#'));
}

// Percent-encodes everything but the unreserved characters of URLs.
std::string encoded(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a negative char would break both isalnum and the table index. A '/'
  // is 0x2F, so its halves 2 and 15 give "%2F".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

}  // namespace

// Both sendRecoveryMail and verifyLink ask this, so a new kind of target has to be added only
// here. The empty string of a request without redirect_to is refused, and the callers then use the
// default.
bool isAllowedRedirect(const std::string& url) {
  if (url.rfind("tessaly://", 0) == 0) return true;
  return startsWithOrigin(url, "http://127.0.0.1") || startsWithOrigin(url, "http://localhost") ||
         startsWithOrigin(url, "http://[::1]");
}

bool isLoopbackPeer(const std::string& address) {
  if (address == "::1") return true;
  std::string v4 = address;
  if (v4.rfind("::ffff:", 0) == 0) v4 = v4.substr(7);
  // A dotted quad whose first number is 127.
  int parts = 0;
  std::size_t at = 0;
  std::string first;
  while (at <= v4.size()) {
    const std::size_t dot = std::min(v4.find('.', at), v4.size());
    const std::string part = v4.substr(at, dot - at);
    // The length and digit tests must come before stoi, which throws on text without digits and on
    // numbers too large for an int.
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        std::stoi(part) > 255)
      return false;
    if (parts++ == 0) first = part;
    at = dot + 1;
  }
  return parts == 4 && first == "127";
}

// Both limiters take the same limit but count separately, so recovery requests don't use up
// sign-in attempts. The dummy hash comes from hashPassword like the stored ones, so checking
// against it costs the same work; its password is random and kept nowhere.
AuthRoutes::AuthRoutes(ServerContext& context, Accounts& accounts)
    : context_(context),
      accounts_(accounts),
      signInLimiter_(context.options.authAttempts),
      recoveryLimiter_(context.options.authAttempts),
      outbox_(context.dataFolder.outboxDir()),
      dummyPasswordHash_(hashPassword(randomToken(16))) {}

// The lambdas hold `this`, so this object must outlive the routes. Verify is registered twice: GET
// serves the link in the mail and redirects, POST serves a client that sends the token itself and
// gets JSON.
void AuthRoutes::registerRoutes(Routes& routes) {
  using Req = const httplib::Request&;
  using Res = httplib::Response&;
  const BodyLimit body{kMaxAuthBodyBytes,
                       {{"code", "request_too_large"}, {"message", "Request body too large"}}};
  routes.post("/auth/v1/token", body, [this](Req req, Res res) { token(req, res); });
  routes.post("/auth/v1/recover", body, [this](Req req, Res res) { recover(req, res); });
  routes.post("/auth/v1/signup", body, [this](Req req, Res res) { signup(req, res); });
  routes.get("/auth/v1/verify", [this](Req req, Res res) { verifyLink(req, res); });
  routes.post("/auth/v1/verify", body, [this](Req req, Res res) { verifyCode(req, res); });
  routes.get("/auth/v1/user", [this](Req req, Res res) { getUser(req, res); });
  routes.put("/auth/v1/user", body, [this](Req req, Res res) { updateUser(req, res); });
  routes.post("/auth/v1/logout", body, [this](Req req, Res res) { logout(req, res); });
}

// Used both as the issuer passed into access tokens and as the base of recovery links, so a change
// to the public base URL affects both.
std::string AuthRoutes::issuer() const {
  return context_.publicBaseUrl + "/auth/v1";
}

// Opens a new session at each call, so call it only once the caller has proved who they are. The
// user is read again after markSignedIn so that the JSON shows the new sign-in time; if the
// account has vanished meanwhile, the record passed in is used.
nlohmann::ordered_json AuthRoutes::startSessionJson(const UserRecord& user) {
  const auto session = accounts_.startSession(user.id);
  accounts_.markSignedIn(user.id);
  const UserRecord fresh = accounts_.findById(user.id).value_or(user);
  return sessionJson(fresh, issueAccessToken(fresh, session.sessionId, context_.secrets, issuer()),
                     session.refreshToken);
}

void AuthRoutes::token(const httplib::Request& req, httplib::Response& res) {
  if (!admitRequest(req, res, context_.secrets)) return;
  const std::string grant = req.get_param_value("grant_type");
  if (grant != "password" && grant != "refresh_token") {
    sendAuthError(res, 400, "validation_failed", "Unsupported grant type");
    return;
  }
  // The slot is taken before the body is read, so malformed sign-in attempts count as well.
  // Refreshes are not limited here, as clients repeat them in normal use.
  if (grant == "password" && !signInLimiter_.tryAcquire(req.remote_addr)) {
    sendAuthError(res, 429, "over_request_rate_limit", "Request rate limit reached");
    return;
  }
  const auto body = objectBody(req, res);
  if (!body) return;
  if (grant == "password")
    signInWithPassword(req, res, *body);
  else
    refresh(res, *body);
}

void AuthRoutes::signInWithPassword(const httplib::Request&, httplib::Response& res,
                                    const nlohmann::json& body) {
  const auto email = stringMember(body, "email");
  const auto password = stringMember(body, "password");
  if (!email || email->empty()) {
    sendAuthError(res, 400, "validation_failed", "missing email or phone");
    return;
  }
  const auto user = accounts_.findByEmail(*email);
  // An unknown address costs the same hash check as a known one, so the
  // answer time tells nothing about which accounts exist.
  const bool passwordMatches =
      verifyPassword(password.value_or(""), user ? user->passwordHash : dummyPasswordHash_);
  // A missing password was hashed as an empty one above and is refused here in any case. Unknown
  // address, missing password and wrong password share one answer, so it doesn't tell which of
  // them failed.
  if (!user || !password || !passwordMatches) {
    sendInvalidCredentials(res);
    return;
  }
  sendJson(res, 200, startSessionJson(*user));
}

void AuthRoutes::signup(const httplib::Request& req, httplib::Response& res) {
  if (!admitRequest(req, res, context_.secrets)) return;
  // Checked before the limiter, so refused remote callers don't take slots from it.
  if (!isLoopbackPeer(req.remote_addr)) {
    sendAuthError(res, 403, "signup_disabled", "Signups not allowed for this instance");
    return;
  }
  // Shares the limiter with password sign-in: both draw on the same allowance of an address.
  if (!signInLimiter_.tryAcquire(req.remote_addr)) {
    sendAuthError(res, 429, "over_request_rate_limit", "Request rate limit reached");
    return;
  }
  const auto body = objectBody(req, res);
  if (!body) return;
  const auto email = stringMember(*body, "email");
  const auto password = stringMember(*body, "password");
  const std::string address = normalizedEmail(email.value_or(""));
  const auto at = address.find('@');
  // Only a rough shape test on the normalised address: something before the first '@', something
  // after it, and at most 254 bytes. In "a@" the '@' is at 1 and the size is 2, so it fails.
  if (at == std::string::npos || at == 0 || at + 1 == address.size() || address.size() > 254) {
    sendAuthError(res, 400, "validation_failed", "Unable to validate email address: invalid format");
    return;
  }
  if (!password || password->size() < kMinPasswordLength) {
    sendAuthError(res, 422, "weak_password", "Password should be at least 6 characters.");
    return;
  }
  try {
    // The hash is computed before createUser is entered, which keeps the slow work outside the
    // database lock. There is no lookup beforehand: createUser decides whether the address is
    // taken, so two sign-ups at once are settled there.
    const UserRecord user = accounts_.createUser(address, hashPassword(*password));
    logInfo("a local account was created");
    sendJson(res, 200, startSessionJson(user));
  } catch (const AccountExists&) {
    sendAuthError(res, 422, "user_already_exists", "User already registered");
  }
}

// A missing token is looked up as an empty string. Rotation has already replaced the old token
// when this answers, so the client must store the new one from the JSON.
void AuthRoutes::refresh(httplib::Response& res, const nlohmann::json& body) {
  const auto token = stringMember(body, "refresh_token");
  const auto rotation = accounts_.rotateRefreshToken(token.value_or(""));
  if (rotation.outcome == Accounts::RefreshOutcome::AlreadyUsed) {
    logWarning("a used refresh token came back; its session was ended");
    sendAuthError(res, 400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
    return;
  }
  // A token that was rotated but whose account no longer exists gets the same answer as an unknown
  // token.
  const auto user = rotation.outcome == Accounts::RefreshOutcome::Rotated
                        ? accounts_.findById(rotation.userId)
                        : std::nullopt;
  if (!user) {
    sendAuthError(res, 400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    return;
  }
  sendJson(res, 200,
           sessionJson(*user, issueAccessToken(*user, rotation.sessionId, context_.secrets, issuer()),
                       rotation.refreshToken));
}

void AuthRoutes::recover(const httplib::Request& req, httplib::Response& res) {
  if (!admitRequest(req, res, context_.secrets)) return;
  if (!recoveryLimiter_.tryAcquire(req.remote_addr)) {
    sendAuthError(res, 429, "over_email_send_rate_limit", "Email rate limit exceeded");
    return;
  }
  const auto body = objectBody(req, res);
  if (!body) return;
  const auto email = stringMember(*body, "email");
  // Normalising trims, so an address of blanks alone is refused here too.
  if (!email || normalizedEmail(*email).empty()) {
    sendAuthError(res, 422, "validation_failed", "Password recovery requires an email");
    return;
  }
  // The same empty answer for unknown addresses: nobody can probe for accounts.
  if (const auto user = accounts_.findByEmail(*email))
    sendRecoveryMail(*user, req.get_param_value("redirect_to"));
  sendJson(res, 200, nlohmann::ordered_json::object());
}

// A target that is not allowed is replaced by the default instead of failing the request. The
// token and target are percent-encoded because an '&' or '#' inside them would cut the query
// short. The mail text says one hour, which must stay in step with kRecoveryLinkLifeSeconds.
void AuthRoutes::sendRecoveryMail(const UserRecord& user, const std::string& redirectTo) {
  const std::string target = isAllowedRedirect(redirectTo) ? redirectTo : kDefaultRecoveryRedirect;
  const std::string token = accounts_.createRecoveryToken(user.id, kRecoveryLinkLifeSeconds);
  const std::string link =
      issuer() + "/verify?token=" + encoded(token) + "&type=recovery&redirect_to=" + encoded(target);
  const std::string body =
      "Someone asked to reset the password of your Tessaly account.\n\n"
      "Follow this link within one hour to choose a new password:\n" +
      link + "\n\nIf this was not you, ignore this message.\n";
  const auto file = outbox_.deliver(user.email, "Reset your Tessaly password", body);
  if (!file) {
    logError("could not write the recovery e-mail for " + user.email + " to the outbox");
    return;
  }
  // Locally, whoever runs the server carries the mail. The link signs its
  // holder in, so it stays in the owner-only outbox and never enters the log.
  logInfo("a password-reset e-mail for " + user.email + " is waiting in the outbox: " + file->string());
}

void AuthRoutes::verifyLink(const httplib::Request& req, httplib::Response& res) {
  // Opened from an e-mail in a browser: no apikey comes with it.
  markApiVersion(res);
  const std::string requested = req.get_param_value("redirect_to");
  // The target is checked again because the query comes back from outside. Its own fragment is
  // dropped, since the result is appended after a '#' below.
  const std::string target =
      withoutFragment(isAllowedRedirect(requested) ? requested : kDefaultRecoveryRedirect);
  // Tested before the token is redeemed, so a link with the wrong type does not use it up.
  if (req.get_param_value("type") != "recovery") {
    sendAuthError(res, 400, "validation_failed", "Verify requires a verification type");
    return;
  }
  const auto userId = accounts_.redeemRecoveryToken(req.get_param_value("token"));
  const auto user = userId ? accounts_.findById(*userId) : std::nullopt;
  if (!user) {
    // The browser is sent on to the target even on failure, so the page or app there can show the
    // error. An unknown, used or expired token and a deleted account look alike.
    res.status = 303;
    res.set_header("Location", target + "#error=access_denied&error_code=otp_expired&error_description=" +
                                   encoded("Email link is invalid or has expired"));
    return;
  }
  const auto session = startSessionJson(*user);
  // The session travels in the fragment, which browsers keep to themselves and don't send to the
  // server of the target page.
  std::string fragment = "access_token=" + session["access_token"].get<std::string>() +
                         "&expires_at=" + std::to_string(session["expires_at"].get<std::int64_t>()) +
                         "&expires_in=" + std::to_string(kAccessTokenLifeSeconds) +
                         "&refresh_token=" + session["refresh_token"].get<std::string>() +
                         "&token_type=bearer&type=recovery";
  res.status = 303;
  res.set_header("Location", target + "#" + fragment);
}

void AuthRoutes::verifyCode(const httplib::Request& req, httplib::Response& res) {
  if (!admitRequest(req, res, context_.secrets)) return;
  const auto body = objectBody(req, res);
  if (!body) return;
  if (stringMember(*body, "type").value_or("") != "recovery") {
    sendAuthError(res, 400, "validation_failed", "Verify requires a verification type");
    return;
  }
  // `token` wins over `token_hash`; the second is used only when the first is missing. With
  // neither, an empty string is looked up.
  const std::string token =
      stringMember(*body, "token").value_or(stringMember(*body, "token_hash").value_or(""));
  const auto userId = accounts_.redeemRecoveryToken(token);
  const auto user = userId ? accounts_.findById(*userId) : std::nullopt;
  const auto email = stringMember(*body, "email");
  if (!user || (email && normalizedEmail(*email) != user->email)) {
    sendOtpExpired(res);
    return;
  }
  sendJson(res, 200, startSessionJson(*user));
}

// Turns the bearer check into an answer: no token gives 401, a token that fails gives 403 with a
// code for the reason. Only BearerKind::User returns a value, so callers can rely on its userId
// and sessionId.
std::optional<BearerCheck> AuthRoutes::requireUser(const httplib::Request& req, httplib::Response& res) {
  const auto token = bearerToken(req);
  if (!token) {
    sendAuthError(res, 401, "no_authorization", "This endpoint requires a valid Bearer token");
    return std::nullopt;
  }
  const BearerCheck check = checkBearer(*token, context_.secrets, accounts_);
  switch (check.kind) {
    case BearerKind::User:
      return check;
    case BearerKind::SessionEnded:
      sendAuthError(res, 403, "session_not_found", "Session from session_id claim in JWT does not exist");
      return std::nullopt;
    case BearerKind::Expired:
      sendAuthError(res, 403, "bad_jwt",
                    "invalid JWT: unable to parse or verify signature, token is expired");
      return std::nullopt;
    default:
      sendAuthError(res, 403, "bad_jwt",
                    "invalid JWT: unable to parse or verify signature, token is malformed");
      return std::nullopt;
  }
}

void AuthRoutes::getUser(const httplib::Request& req, httplib::Response& res) {
  if (!admitRequest(req, res, context_.secrets)) return;
  const auto caller = requireUser(req, res);
  if (!caller) return;
  const auto user = accounts_.findById(caller->userId);
  if (!user) {
    sendAuthError(res, 404, "user_not_found", "User from sub claim in JWT does not exist");
    return;
  }
  sendJson(res, 200, userJson(*user));
}

void AuthRoutes::updateUser(const httplib::Request& req, httplib::Response& res) {
  if (!admitRequest(req, res, context_.secrets)) return;
  const auto caller = requireUser(req, res);
  if (!caller) return;
  const auto body = objectBody(req, res);
  if (!body) return;
  auto user = accounts_.findById(caller->userId);
  if (!user) {
    sendAuthError(res, 404, "user_not_found", "User from sub claim in JWT does not exist");
    return;
  }
  // A client may send the unchanged address along: differences in case or surrounding blanks
  // vanish in the normalising and pass.
  if (const auto email = stringMember(*body, "email"); email && normalizedEmail(*email) != user->email) {
    sendAuthError(res, 422, "validation_failed", "Changing the e-mail address is not supported");
    return;
  }
  // Without a password member nothing is changed and the current user is returned.
  if (body->contains("password")) {
    const auto password = stringMember(*body, "password");
    if (!password || password->size() < kMinPasswordLength) {
      sendAuthError(res, 422, "weak_password", "Password should be at least 6 characters.",
                    {{"weak_password", {{"reasons", {"length"}}}}});
      return;
    }
    // Stored hashes can't be compared as text, since each has its own salt, so the new password is
    // verified against the old hash.
    if (verifyPassword(*password, user->passwordHash)) {
      sendAuthError(res, 422, "same_password", "New password should be different from the old password.");
      return;
    }
    accounts_.setPasswordHash(user->id, hashPassword(*password));
    // Read again so that the answer shows the record as stored after the change.
    user = accounts_.findById(user->id);
  }
  sendJson(res, 200, userJson(*user));
}

void AuthRoutes::logout(const httplib::Request& req, httplib::Response& res) {
  if (!admitRequest(req, res, context_.secrets)) return;
  // The scope is settled before the bearer token is looked at, so a bad scope gets 400 even from a
  // caller who isn't signed in.
  const std::string scopeText = req.has_param("scope") ? req.get_param_value("scope") : "global";
  SignOutScope scope;
  if (scopeText == "global")
    scope = SignOutScope::Global;
  else if (scopeText == "local")
    scope = SignOutScope::Local;
  else if (scopeText == "others")
    scope = SignOutScope::Others;
  else {
    sendAuthError(res, 400, "validation_failed", "Unsupported logout scope \"" + scopeText + "\"");
    return;
  }
  const auto caller = requireUser(req, res);
  if (!caller) return;
  accounts_.signOut(caller->userId, caller->sessionId, scope);
  res.status = 204;
}

}  // namespace tessaly::server
