/*
 * Writes JSON answers and pulls JSON, form fields and bearer tokens out of requests; the request
 * parsers share one bounded parser and report failure through Result.
 */
#include "server/http/HttpJson.h"

#include <httplib.h>

#include "core/json/UntrustedJson.h"

namespace tessaly::server {

void sendJson(httplib::Response& res, int status, const nlohmann::ordered_json& body,
              const char* contentType) {
  res.status = status;
  // Replace invalid UTF-8 rather than throw: stored text may come from anywhere.
  res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), contentType);
}

Result<nlohmann::json> parseRequestJson(std::string_view text, const std::string& what) {
  return parseUntrustedJsonResult<nlohmann::json>(text, what);
}

// Keeps object members in the order they were sent, where the plain json type sorts them by key.
Result<nlohmann::ordered_json> parseRequestOrderedJson(std::string_view text, const std::string& what) {
  return parseUntrustedJsonResult<nlohmann::ordered_json>(text, what);
}

Result<nlohmann::json> parseJsonBody(const httplib::Request& req) {
  return parseRequestJson(req.body, "The request body");
}

// A multipart part takes precedence over a parameter of the same name.
std::string formField(const httplib::Request& req, const char* name) {
  if (req.has_file(name)) return req.get_file_value(name).content;
  return req.get_param_value(name);
}

// The scheme matches in any letter case and extra spaces before the token are skipped: "BEARER
// abc" gives "abc". A header with nothing after the scheme counts as having no token.
std::optional<std::string> bearerToken(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  if (header.size() < 7) return std::nullopt;
  std::string scheme = header.substr(0, 7);
  // std::tolower is undefined for negative char values, hence the unsigned cast.
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "bearer ") return std::nullopt;
  const auto start = header.find_first_not_of(' ', 7);
  if (start == std::string::npos) return std::nullopt;
  return header.substr(start);
}

// An empty string is returned as a value, distinct from nullopt.
std::optional<std::string> stringMember(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace tessaly::server
