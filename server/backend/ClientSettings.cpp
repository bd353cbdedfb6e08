/*
 * Puts the server's key and URLs into the workstation's settings file without taking over a file
 * that already has a key. It reads and parses any existing text, sets four values in it and
 * replaces the file in one step.
 */
#include "server/backend/ClientSettings.h"

#include <sys/stat.h>

#include "core/settings/IniFile.h"
#include "server/store/Files.h"

namespace tessaly::server {

ClientSettingsUpdate offerAnonKeyToWorkstation(const std::filesystem::path& settingsFile,
                                               const std::string& anonKey, const std::string& baseUrl) {
  std::string text;
  // A new file is readable by its owner only, as it holds the key; an existing one keeps its own
  // permissions.
  mode_t mode = 0600;
  if (std::filesystem::exists(settingsFile)) {
    const auto existing = readWholeFile(settingsFile, 1024 * 1024);
    if (!existing) return ClientSettingsUpdate::Failed;
    const IniValues values = parseIni(*existing);
    const auto key = values.find("backend_anon_key");
    // An empty key counts as none. When a key is present nothing is written, so the URLs stay as
    // they are too.
    if (key != values.end() && !key->second.empty())
      return key->second == anonKey ? ClientSettingsUpdate::AlreadyHasKey
                                    : ClientSettingsUpdate::HoldsOtherKey;
    text = *existing;
    struct stat info {};
    if (::stat(settingsFile.c_str(), &info) == 0) mode = info.st_mode & 0777;
  }
  std::error_code error;
  std::filesystem::create_directories(settingsFile.parent_path(), error);
  if (error) return ClientSettingsUpdate::Failed;
  text = withIniValue(text, "analysis_server_url", baseUrl);
  text = withIniValue(text, "backend_url", baseUrl);
  text = withIniValue(text, "crash_report_url", baseUrl + "/crash");
  text = withIniValue(text, "backend_anon_key", anonKey);
  return writeFileAtomically(settingsFile, text, mode) ? ClientSettingsUpdate::Written
                                                       : ClientSettingsUpdate::Failed;
}

}  // namespace tessaly::server
