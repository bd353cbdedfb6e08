#pragma once
// Small request/response helpers shared by the route modules.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace tessaly::server {

inline constexpr const char* kJsonContentType = "application/json; charset=utf-8";

void sendJson(httplib::Response& res, int status, const nlohmann::ordered_json& body,
              const char* contentType = kJsonContentType);

// The body parsed as JSON, or nullopt when it is empty or malformed.
std::optional<nlohmann::json> parseJsonBody(const httplib::Request& req);

// The token of an "Authorization: Bearer …" header; nullopt without one.
std::optional<std::string> bearerToken(const httplib::Request& req);

// A string member of a JSON object; nullopt when absent or not a string.
std::optional<std::string> stringMember(const nlohmann::json& object, const char* key);

}  // namespace tessaly::server
