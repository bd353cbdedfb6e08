#pragma once
// The backend's secrets: the JWT signing secret and the anon key signed with
// it. Generated at random on first start and kept in an owner-only file of
// the data folder; never built into the program.

#include <filesystem>
#include <string>

namespace tessaly::server {

struct BackendSecrets {
  std::string jwtSecret;  // raw bytes
  std::string anonKey;    // HS256 JWT with role "anon"
};

struct LoadedSecrets {
  BackendSecrets secrets;
  bool created = false;  // true when this call generated them
};

// Reads the secrets file, or generates and stores new secrets (mode 0600)
// when it does not exist. Throws std::runtime_error when the file exists but
// is unreadable or damaged (new secrets would silently log everyone out).
LoadedSecrets loadOrCreateSecrets(const std::filesystem::path& secretsFile);

}  // namespace tessaly::server
