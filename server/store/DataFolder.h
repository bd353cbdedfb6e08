#pragma once
// The server's data folder and what lives in it. Created owner-only (0700).

#include <filesystem>

namespace tessaly::server {

struct DataFolder {
  std::filesystem::path root;

  std::filesystem::path databaseFile() const { return root / "tessaly-server.db"; }
  std::filesystem::path secretsFile() const { return root / "secrets.json"; }
  std::filesystem::path outboxDir() const { return root / "outbox"; }
  std::filesystem::path crashReportsDir() const { return root / "crash-reports"; }
};

// $XDG_DATA_HOME/tessaly-server, else ~/.local/share/tessaly-server.
std::filesystem::path defaultDataFolder();
// $XDG_CONFIG_HOME/Tessaly/tessaly.ini, else ~/.config/Tessaly/tessaly.ini.
std::filesystem::path defaultClientSettingsFile();

// Creates the folder and its sub-folders. Throws std::runtime_error.
void prepareDataFolder(const DataFolder& folder);

}  // namespace tessaly::server
