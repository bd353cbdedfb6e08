#pragma once
// Randomness, hashing and encodings for the backend stand-in (libsodium and
// OpenSSL). Every function is thread-safe; libsodium is initialised on first use.

#include <optional>
#include <string>

namespace tessaly::server {

// `byteCount` random bytes as unpadded base64url text.
std::string randomToken(std::size_t byteCount = 32);
// A random (version 4) UUID in lower-case canonical form.
std::string randomUuid();
bool isUuid(const std::string& text);

// Lower-case hex of SHA-256(text): how refresh and recovery tokens are stored.
std::string sha256Hex(const std::string& text);
// HMAC-SHA256 of `message` under `key`, raw bytes.
std::string hmacSha256(const std::string& key, const std::string& message);

// Standard Base64 with padding.
std::string base64Encode(const std::string& bytes);
std::string base64UrlEncode(const std::string& bytes);
std::optional<std::string> base64UrlDecode(const std::string& text);

// Compares without leaking where the first difference is.
bool constantTimeEquals(const std::string& a, const std::string& b);

// argon2id hash string (salt and cost inside it). Takes about 0.1 s and
// 64 MiB: never call it while holding the database lock.
std::string hashPassword(const std::string& password);
bool verifyPassword(const std::string& password, const std::string& hash);

}  // namespace tessaly::server
