/*
 * Signs claims into three-part HS256 tokens and checks tokens that come back. Both directions
 * compute the MAC over the same text, the encoded header and payload joined by a dot, so a check
 * works on the characters received and does not serialise the claims again.
 */
#include "server/backend/Jwt.h"

#include "core/json/UntrustedJson.h"
#include "server/backend/Crypto.h"

namespace tessaly::server {
namespace {

const std::string& encodedHeader() {
  static const std::string header = base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
  return header;
}

bool headerIsHs256(const std::string& encoded) {
  const auto header = base64UrlDecode(encoded);
  if (!header) return false;
  // Read before the signature is checked: anyone can write this part.
  const auto parsed = parseUntrustedJsonOrDiscarded<nlohmann::json>(*header);
  return parsed.is_object() && parsed.value("alg", "") == "HS256";
}

}  // namespace

std::string signJwt(const nlohmann::ordered_json& claims, const std::string& secret) {
  const std::string signingInput = encodedHeader() + "." + base64UrlEncode(claims.dump());
  return signingInput + "." + base64UrlEncode(hmacSha256(secret, signingInput));
}

JwtCheck verifyJwt(const std::string& token, const std::string& secret, std::int64_t nowSeconds,
                   int skewSeconds) {
  JwtCheck check;
  const auto firstDot = token.find('.');
  const auto lastDot = token.rfind('.');
  // With one dot both searches land on the same index, and with none the first is npos; either way
  // the default Malformed stands.
  if (firstDot == std::string::npos || firstDot == lastDot) return check;
  const std::string signingInput = token.substr(0, lastDot);
  if (!headerIsHs256(token.substr(0, firstDot))) return check;
  const auto signature = base64UrlDecode(token.substr(lastDot + 1));
  const auto payload = base64UrlDecode(token.substr(firstDot + 1, lastDot - firstDot - 1));
  if (!signature || !payload) return check;
  // The payload is parsed only after this match, so a BadSignature result carries no claims.
  if (!constantTimeEquals(*signature, hmacSha256(secret, signingInput))) {
    check.status = JwtStatus::BadSignature;
    return check;
  }
  auto claims = parseUntrustedJsonOrDiscarded<nlohmann::json>(*payload);
  if (!claims.is_object()) return check;
  const auto exp = claims.find("exp");
  if (exp == claims.end() || !exp->is_number()) return check;
  check.claims = std::move(claims);
  const auto expiry = check.claims["exp"].get<double>();
  // With exp 1000 and a skew of 30, a token is Valid at 1030 and Expired at 1031.
  check.status =
      expiry + skewSeconds < static_cast<double>(nowSeconds) ? JwtStatus::Expired : JwtStatus::Valid;
  return check;
}

}  // namespace tessaly::server
