/*
 * Serves the table interface over HTTP: the handlers turn a request into checked arguments, pass
 * them to RestService and write back rows or an error. Each handler starts with admit, which
 * answers refusals itself, so an empty result means the response is already written and the
 * handler must return. Whatever can be refused from the request alone is parsed before the service
 * call, and a RestError at any step ends the request through sendError.
 */
#include "server/backend/RestRoutes.h"

#include <httplib.h>

#include "server/backend/Tokens.h"
#include "server/http/HttpJson.h"
#include "server/http/Routes.h"
#include "server/http/ServerContext.h"

namespace tessaly::server {
namespace {

// Matches exactly one path segment and captures it; admit reads the table name from that first
// capture.
constexpr const char* kTablePath = R"(/rest/v1/([^/]+))";
constexpr const char* kSingleObjectType = "application/vnd.pgrst.object+json";

void sendError(httplib::Response& res, const RestError& error) {
  sendJson(res, error.status, error.toJson());
}

RestError error(int status, const std::string& code, const std::string& message) {
  return {status, code, message, std::nullopt, std::nullopt};
}

// A substring test, so other types or parameters in the Accept header don't hide the single-object
// type.
bool wantsSingleObject(const httplib::Request& req) {
  return req.get_header_value("Accept").find(kSingleObjectType) != std::string::npos;
}

// The words of the Prefer header ("return=representation, missing=default").
bool prefers(const httplib::Request& req, const std::string& word) {
  std::string header = req.get_header_value("Prefer");
  // Spaces go first because the words are compared whole: " missing=default" after a comma would
  // not match otherwise.
  header.erase(std::remove(header.begin(), header.end(), ' '), header.end());
  std::size_t start = 0;
  for (;;) {
    const auto end = header.find(',', start);
    // On the last word end is npos and substr takes the remainder, so the word is compared before
    // the loop gives up.
    if (header.substr(start, end - start) == word) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

RestError notOneRowError(std::size_t count) {
  RestError notOne = error(406, "PGRST116", "Cannot coerce the result to a single JSON object");
  notOne.details = "The result contains " + std::to_string(count) + " rows";
  return notOne;
}

// Answers rows as an array, or as one object when the client asked for
// exactly one (406 when there is not exactly one).
void sendRows(const httplib::Request& req, httplib::Response& res, int status, nlohmann::ordered_json rows) {
  const std::size_t count = rows.size();
  res.set_header("Content-Range", count == 0 ? "*/*" : "0-" + std::to_string(count - 1) + "/*");
  if (!wantsSingleObject(req)) {
    sendJson(res, status, rows);
    return;
  }
  if (count != 1) {
    sendError(res, notOneRowError(count));
    return;
  }
  sendJson(res, status, rows[0], "application/vnd.pgrst.object+json; charset=utf-8");
}

// nullopt and an empty list differ for planInsert: without the parameter the keys come from the
// body, while an empty list means that no key of the body is used.
std::optional<std::vector<std::string>> columnsParam(const httplib::Request& req) {
  if (!req.has_param("columns")) return std::nullopt;
  std::vector<std::string> columns;
  std::string current;
  // The added comma makes the loop store the last name too. Quotes and spaces are dropped, so
  // "id", "kind" in quotes gives id and kind, and empty names are skipped.
  for (char c : req.get_param_value("columns") + ",") {
    if (c == ',') {
      if (!current.empty()) columns.push_back(current);
      current.clear();
    } else if (c != '"' && c != ' ') {
      current.push_back(c);
    }
  }
  return columns;
}

}  // namespace

// The service is bound to *context.db here, so the database must exist before the routes are
// built. The context and accounts are held by reference and must outlive this object.
RestRoutes::RestRoutes(ServerContext& context, Accounts& accounts)
    : context_(context), accounts_(accounts), service_(*context.db) {}

// The handlers capture `this`, so this object must stay alive and in place for as long as the
// routes can be called.
void RestRoutes::registerRoutes(Routes& routes) {
  using Req = const httplib::Request&;
  using Res = httplib::Response&;
  const BodyLimit body{kMaxRestBodyBytes, error(413, "PGRST413", "Payload Too Large").toJson()};
  routes.get(kTablePath, [this](Req req, Res res) { select(req, res); });
  routes.post(kTablePath, body, [this](Req req, Res res) { insert(req, res); });
  routes.del(kTablePath, body, [this](Req req, Res res) { remove(req, res); });
  // PATCH and PUT are registered so that they get a 405 in the interface's own error shape.
  routes.patch(kTablePath, body, [this](Req req, Res res) { unsupported(req, res); });
  routes.put(kTablePath, body, [this](Req req, Res res) { unsupported(req, res); });
}

// Checks run in the order key, bearer, table, so the 404 for an unknown table is sent only to a
// request whose key and token have passed.
std::optional<RestRoutes::Admitted> RestRoutes::admit(const httplib::Request& req, httplib::Response& res) {
  if (auto problem = apiKeyProblem(req, context_.secrets)) {
    sendJson(res, 401, *problem);
    return std::nullopt;
  }
  // Without a bearer, or with the anon key, userId is left unset and the table's rules decide what
  // such a caller may do.
  Caller caller;
  if (const auto token = bearerToken(req)) {
    const BearerCheck check = checkBearer(*token, context_.secrets, accounts_);
    switch (check.kind) {
      case BearerKind::User:
        caller.userId = check.userId;
        break;
      case BearerKind::AnonKey:
        break;
      case BearerKind::Expired:
        sendError(res, error(401, "PGRST303", "JWT expired"));
        return std::nullopt;
      case BearerKind::SessionEnded:
        sendError(res, error(401, "PGRST301", "JWT session has ended"));
        return std::nullopt;
      case BearerKind::Malformed:
        sendError(res, error(401, "PGRST301", "JWSError JWSInvalidSignature"));
        return std::nullopt;
    }
  }
  const TableDef* table = findTable(req.matches[1].str());
  if (!table) {
    sendError(res,
              error(404, "PGRST205",
                    "Could not find the table 'public." + req.matches[1].str() + "' in the schema cache"));
    return std::nullopt;
  }
  return Admitted{table, caller};
}

void RestRoutes::select(const httplib::Request& req, httplib::Response& res) {
  const auto admitted = admit(req, res);
  if (!admitted) return;
  const auto query = parseReadQuery(*admitted->table, req.params);
  if (const auto* problem = std::get_if<RestError>(&query)) return sendError(res, *problem);
  auto rows = service_.select(*admitted->table, std::get<ReadQuery>(query), admitted->caller);
  if (const auto* problem = std::get_if<RestError>(&rows)) return sendError(res, *problem);
  sendRows(req, res, 200, std::get<nlohmann::ordered_json>(std::move(rows)));
}

void RestRoutes::insert(const httplib::Request& req, httplib::Response& res) {
  const auto admitted = admit(req, res);
  if (!admitted) return;
  // Tested before parseJsonBody so that no oversized body is parsed; the limit and the error match
  // the BodyLimit given at registration.
  if (req.body.size() > kMaxRestBodyBytes) return sendError(res, error(413, "PGRST413", "Payload Too Large"));
  const std::string contentType = req.get_header_value("Content-Type");
  // The prefix test accepts "application/json; charset=utf-8", and a request without a content
  // type is read as JSON.
  if (!contentType.empty() && contentType.rfind("application/json", 0) != 0)
    return sendError(res, error(415, "PGRST107", "Content-Type not acceptable: " + contentType));
  const auto body = parseJsonBody(req);
  if (!body) {
    RestError invalid = error(400, "PGRST102", "Empty or invalid json");
    invalid.details = body.error();
    return sendError(res, invalid);
  }

  // Stays empty unless the client asked for the rows; the service then gets a null pointer and
  // reads nothing back.
  std::optional<ReadQuery> returning;
  if (prefers(req, "return=representation")) {
    // The shape is parsed before the insert, so a bad select= is refused with nothing stored.
    auto shape =
        parseSelection(*admitted->table, req.has_param("select") ? req.get_param_value("select") : "*");
    if (const auto* problem = std::get_if<RestError>(&shape)) return sendError(res, *problem);
    returning = std::get<ReadQuery>(std::move(shape));
    // One object wanted back but several rows sent: refuse before storing any.
    const std::size_t sent = body->is_array() ? body->size() : 1;
    if (wantsSingleObject(req) && sent != 1) return sendError(res, notOneRowError(sent));
  }
  auto rows = service_.insert(*admitted->table, *body, columnsParam(req), admitted->caller,
                              returning ? &*returning : nullptr);
  if (const auto* problem = std::get_if<RestError>(&rows)) return sendError(res, *problem);
  if (returning) return sendRows(req, res, 201, std::get<nlohmann::ordered_json>(std::move(rows)));
  // Nobody asked for the rows, so the answer is the status alone.
  res.status = 201;
}

void RestRoutes::remove(const httplib::Request& req, httplib::Response& res) {
  const auto admitted = admit(req, res);
  if (!admitted) return;
  // An empty filter list is accepted: on a table whose delete rule admits the caller, the service
  // then deletes every row the caller owns.
  const auto filters = parseFilters(*admitted->table, req.params);
  if (const auto* problem = std::get_if<RestError>(&filters)) return sendError(res, *problem);
  std::optional<ReadQuery> returning;
  if (prefers(req, "return=representation")) {
    auto shape =
        parseSelection(*admitted->table, req.has_param("select") ? req.get_param_value("select") : "*");
    if (const auto* problem = std::get_if<RestError>(&shape)) return sendError(res, *problem);
    returning = std::get<ReadQuery>(std::move(shape));
  }
  auto rows = service_.remove(*admitted->table, std::get<std::vector<EqualityFilter>>(filters),
                              admitted->caller, returning ? &*returning : nullptr);
  if (const auto* problem = std::get_if<RestError>(&rows)) return sendError(res, *problem);
  if (returning) return sendRows(req, res, 200, std::get<nlohmann::ordered_json>(std::move(rows)));
  res.status = 204;
}

void RestRoutes::unsupported(const httplib::Request& req, httplib::Response& res) {
  // Admission comes first, so a bad key or token still gets 401 and an unknown table 404 before
  // any 405.
  if (!admit(req, res)) return;
  sendError(res, error(405, "PGRST117", "Unsupported HTTP method: " + req.method));
}

}  // namespace tessaly::server
