/*
 * Wraps libsodium and OpenSSL for random tokens, digests, base64 and password hashes, with
 * std::string holding raw bytes as well as text. Functions that draw random bytes or hash
 * passwords first make sure libsodium is initialised.
 */
#include "server/backend/Crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace tessaly::server {
namespace {

// The static is set once, even when threads arrive together. sodium_init returns 1 if it ran
// before, hence the test for >= 0. A failure is remembered, so later calls throw too.
void ensureSodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

std::string hexOf(const unsigned char* bytes, std::size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    hex.push_back(digits[bytes[i] >> 4]);
    hex.push_back(digits[bytes[i] & 15]);
  }
  return hex;
}

}  // namespace

// The length is given in bytes, not characters: 16 random bytes become 22 characters.
std::string randomToken(std::size_t byteCount) {
  ensureSodium();
  std::string bytes(byteCount, '\0');
  randombytes_buf(bytes.data(), bytes.size());
  return base64UrlEncode(bytes);
}

std::string randomUuid() {
  ensureSodium();
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  // Sets the version 4 and variant bits of a random UUID and leaves the rest random: a byte 6 of
  // 0xAB becomes 0x4B, a byte 8 of 0xFF becomes 0xBF.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  const std::string hex = hexOf(bytes, sizeof bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// Checks only the 8-4-4-4-12 shape. Either letter case passes, and the version bits are not looked
// at.
bool isUuid(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

std::string sha256Hex(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return hexOf(digest, sizeof digest);
}

// Returns the 32 raw bytes, not hex, so encode them before putting them into text.
std::string hmacSha256(const std::string& key, const std::string& message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string base64UrlEncode(const std::string& bytes) {
  ensureSodium();
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The computed length includes the terminating zero, at which the returned string stops.
  std::vector<char> text(sodium_base64_ENCODED_LEN(bytes.size(), variant));
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  return std::string(text.data());
}

std::optional<std::string> base64UrlDecode(const std::string& text) {
  ensureSodium();
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  // With no end pointer passed, libsodium fails on leftover characters, so text with trailing junk
  // or padding gives nullopt. The buffer is large enough because four characters yield only three
  // bytes.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

// The time depends on the length but not on where the first difference lies.
bool constantTimeEquals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The result is text that carries its salt and cost settings, so verifyPassword needs nothing
// else, and hashing the same password twice gives different strings.
std::string hashPassword(const std::string& password) {
  ensureSodium();
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("out of memory while hashing a password");
  return hash;
}

bool verifyPassword(const std::string& password, const std::string& hash) {
  ensureSodium();
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string base64Encode(const std::string& bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating zero
  return text;
}

}  // namespace tessaly::server
