#pragma once
// Small request/response helpers shared by the route modules.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/util/Result.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace tessaly::server {

inline constexpr const char* kJsonContentType = "application/json; charset=utf-8";

void sendJson(httplib::Response& res, int status, const nlohmann::ordered_json& body,
              const char* contentType = kJsonContentType);

// Text from a request (a body, a form field, a token part) parsed as JSON
// through the one parser of outside text, which refuses nesting deeper than
// kMaxJsonDepth. The error says why in a sentence a client can be shown,
// naming the text as `what` ("The request body", "\"notes_manifest\"").
Result<nlohmann::json> parseRequestJson(std::string_view text, const std::string& what);
Result<nlohmann::ordered_json> parseRequestOrderedJson(std::string_view text, const std::string& what);

// The body parsed as JSON as above; an empty body is an error too.
Result<nlohmann::json> parseJsonBody(const httplib::Request& req);

// The token of an "Authorization: Bearer …" header; nullopt without one.
std::optional<std::string> bearerToken(const httplib::Request& req);

// A string field of a multipart or form-encoded body; "" when absent.
std::string formField(const httplib::Request& req, const char* name);

// A string member of a JSON object; nullopt when absent or not a string.
std::optional<std::string> stringMember(const nlohmann::json& object, const char* key);

}  // namespace tessaly::server
