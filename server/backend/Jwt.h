#pragma once
// HS256 JSON Web Tokens: the access tokens and the anon key.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace tessaly::server {

// Signs `claims` with HMAC-SHA256 under `secret`; header {"alg":"HS256","typ":"JWT"}.
std::string signJwt(const nlohmann::ordered_json& claims, const std::string& secret);

enum class JwtStatus { Valid, Malformed, BadSignature, Expired };

struct JwtCheck {
  JwtStatus status = JwtStatus::Malformed;
  nlohmann::json claims;  // set when the signature holds (also when Expired)
};

// Checks the structure, the algorithm (HS256 only), the signature and `exp`,
// allowing `skewSeconds` of clock difference. `nowSeconds` is Unix time.
JwtCheck verifyJwt(const std::string& token, const std::string& secret, std::int64_t nowSeconds,
                   int skewSeconds = 30);

}  // namespace tessaly::server
