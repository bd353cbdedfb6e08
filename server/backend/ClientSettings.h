#pragma once
// Hands the generated anon key to the workstation on this machine: writes it
// (with the server's URLs) into the workstation's user settings file, unless
// that file already holds a key. The file is replaced atomically.

#include <filesystem>
#include <string>

namespace tessaly::server {

enum class ClientSettingsUpdate {
  Written,
  AlreadyHasKey,  // this server's key is there already
  HoldsOtherKey,  // another key is there (an older data folder?); left alone
  Failed,
};

// `baseUrl` is the server's own address, e.g. "http://127.0.0.1:8765".
ClientSettingsUpdate offerAnonKeyToWorkstation(const std::filesystem::path& settingsFile,
                                               const std::string& anonKey, const std::string& baseUrl);

}  // namespace tessaly::server
