/*
 * Works out default paths from the environment and creates the data folder's directories;
 * computing a path creates nothing.
 */
#include "server/store/DataFolder.h"

#include <cstdlib>

#include "server/store/Files.h"

namespace tessaly::server {
namespace {

std::filesystem::path homeBased(const char* xdgVariable, const char* fallbackBelowHome) {
  // A variable that is set but empty counts as unset. Without a usable HOME either, the path
  // becomes relative to the working directory.
  if (const char* xdg = std::getenv(xdgVariable); xdg && *xdg) return xdg;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / fallbackBelowHome;
}

}  // namespace

std::filesystem::path defaultDataFolder() {
  return homeBased("XDG_DATA_HOME", ".local/share") / "tessaly-server";
}

std::filesystem::path defaultClientSettingsFile() {
  return homeBased("XDG_CONFIG_HOME", ".config") / "Tessaly" / "tessaly.ini";
}

void prepareDataFolder(const DataFolder& folder) {
  // The root comes first because the other two lie inside it.
  ensurePrivateDirectory(folder.root);
  ensurePrivateDirectory(folder.outboxDir());
  ensurePrivateDirectory(folder.crashReportsDir());
}

}  // namespace tessaly::server
