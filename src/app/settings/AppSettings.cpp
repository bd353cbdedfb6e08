/*
 * Builds the settings in layers: compiled-in defaults first, then the installation file, then the
 * user's file, each overwriting only the keys it fills in. The overload without arguments supplies
 * the two standard paths.
 */
#include "app/settings/AppSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include "core/settings/IniFile.h"

namespace tessaly {
namespace {

void applyIniValues(AppSettings& settings, const IniValues& values) {
  auto take = [&](const char* key, QString& target) {
    // An empty value counts as absent, so a blank key in the user's file keeps the installation's
    // value.
    if (auto it = values.find(key); it != values.end() && !it->second.empty())
      target = QString::fromStdString(it->second);
  };
  take("analysis_server_url", settings.analysisServerUrl);
  take("backend_url", settings.backendUrl);
  take("backend_anon_key", settings.backendAnonKey);
  take("crash_report_url", settings.crashReportUrl);
  take("admin_email", settings.adminEmail);
  if (auto it = values.find("embedded_server"); it != values.end() && !it->second.empty()) {
    const QString v = QString::fromStdString(it->second).toLower();
    // Unlike the text keys, a non-empty value here always decides: "Yes" gives true, while "off"
    // or "enabled" gives false.
    settings.embeddedServer = (v == "true" || v == "1" || v == "yes" || v == "on");
  }
}

}  // namespace

AppSettings loadAppSettings(const QString& installationFile, const QString& userFile) {
  AppSettings settings;
  // The order is the precedence: the later file wins.
  for (const QString& path : {installationFile, userFile}) {
    if (auto values = readIniFile(path.toStdString())) applyIniValues(settings, *values);
  }
  return settings;
}

QString installationSettingsPath() {
  return QDir(QCoreApplication::applicationDirPath()).filePath("tessaly.ini");
}

QString userSettingsPath() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
      .filePath("Tessaly/tessaly.ini");
}

AppSettings loadAppSettings() {
  return loadAppSettings(installationSettingsPath(), userSettingsPath());
}

}  // namespace tessaly
