#pragma once
// The installation settings of the workstation: read from tessaly.ini beside
// the executable, then overridden key by key by the user's copy
// (~/.config/Tessaly/tessaly.ini). Read once at start-up on the UI thread.

#include <QString>

namespace tessaly {

inline constexpr const char* kDefaultLocalServerUrl = "http://127.0.0.1:8765";

struct AppSettings {
  QString analysisServerUrl = kDefaultLocalServerUrl;
  QString backendUrl = kDefaultLocalServerUrl;
  QString backendAnonKey;  // secret-ish: never log it
  QString crashReportUrl = QString(kDefaultLocalServerUrl) + "/crash";
  QString adminEmail;
  bool embeddedServer = true;
};

// Loads the installation file and then the user's override. A missing file
// leaves the defaults above in place.
AppSettings loadAppSettings(const QString& installationFile, const QString& userFile);

// The two standard locations: beside the running executable and in the
// user's configuration folder.
QString installationSettingsPath();
QString userSettingsPath();

// loadAppSettings(installationSettingsPath(), userSettingsPath()).
AppSettings loadAppSettings();

}  // namespace tessaly
