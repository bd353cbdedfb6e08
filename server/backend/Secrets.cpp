/*
 * Loads the backend's signing secret and anon key from a JSON file, or makes and stores a fresh
 * pair when the file does not exist. Generation draws random bytes, signs the anon claims with
 * them, and saves the result before returning it. The secret is raw bytes in memory but base64url
 * in the file, because JSON text must be valid UTF-8; serialise and parse must therefore stay
 * mirror images.
 */
#include "server/backend/Secrets.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "core/json/UntrustedJson.h"
#include "server/backend/Crypto.h"
#include "server/backend/Jwt.h"
#include "server/store/Clock.h"
#include "server/store/Files.h"

namespace tessaly::server {
namespace {

constexpr std::int64_t kAnonKeyLifeSeconds = 10LL * 365 * 24 * 3600;

std::string randomProjectRef() {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz";
  const std::string bytes = *base64UrlDecode(randomToken(20));
  std::string ref;
  // Byte 27 gives 27 % 26 = 1, the letter b. The loop variable is unsigned because a plain char
  // may be signed, and a negative index would read before the array.
  for (unsigned char byte : bytes) ref.push_back(letters[byte % 26]);
  return ref;
}

BackendSecrets generateSecrets() {
  BackendSecrets secrets;
  secrets.jwtSecret = *base64UrlDecode(randomToken(48));
  const std::int64_t now = nowSeconds();
  nlohmann::ordered_json claims = {{"iss", "supabase"},
                                   {"ref", randomProjectRef()},
                                   {"role", "anon"},
                                   {"iat", now},
                                   {"exp", now + kAnonKeyLifeSeconds}};
  secrets.anonKey = signJwt(claims, secrets.jwtSecret);
  return secrets;
}

std::string serialise(const BackendSecrets& secrets) {
  nlohmann::ordered_json file = {{"jwt_secret", base64UrlEncode(secrets.jwtSecret)},
                                 {"anon_key", secrets.anonKey}};
  return file.dump(2) + "\n";
}

BackendSecrets parse(const std::string& text, const std::filesystem::path& path) {
  const auto file = parseUntrustedJsonOrDiscarded<nlohmann::json>(text);
  // contains must come before operator[]: file is const, and reading a missing key from a const
  // json is undefined behaviour.
  if (!file.is_object() || !file.contains("jwt_secret") || !file["jwt_secret"].is_string() ||
      !file.contains("anon_key") || !file["anon_key"].is_string())
    throw std::runtime_error(path.string() + " is damaged; move it away to generate new secrets");
  const auto secret = base64UrlDecode(file["jwt_secret"].get<std::string>());
  if (!secret || secret->size() < 32) throw std::runtime_error(path.string() + " holds no usable JWT secret");
  return {*secret, file["anon_key"].get<std::string>()};
}

}  // namespace

LoadedSecrets loadOrCreateSecrets(const std::filesystem::path& secretsFile) {
  if (std::filesystem::exists(secretsFile)) {
    const auto text = readWholeFile(secretsFile, 64 * 1024);
    if (!text) throw std::runtime_error("cannot read " + secretsFile.string());
    return {parse(*text, secretsFile), false};
  }
  BackendSecrets secrets = generateSecrets();
  // Saving comes before returning, since tokens signed with an unsaved secret would no longer
  // verify after a restart.
  if (!writeFileAtomically(secretsFile, serialise(secrets), 0600))
    throw std::runtime_error("cannot write " + secretsFile.string());
  return {std::move(secrets), true};
}

}  // namespace tessaly::server
