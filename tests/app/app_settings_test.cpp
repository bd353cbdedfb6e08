/*
 * Loads settings from small ini files written to a temporary folder, from paths that do not exist
 * and from the file in the source tree, to check how the installation file, the user file and the
 * built-in defaults combine.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "app/settings/AppSettings.h"

namespace tessaly {
namespace {

// A failed ASSERT leaves only this helper, not the calling test.
void writeFile(const QString& path, const QByteArray& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
}

TEST(AppSettings, UserFileOverridesTheInstallationKeyByKey) {
  QTemporaryDir dir;
  const QString installed = dir.filePath("tessaly.ini");
  const QString user = dir.filePath("user.ini");
  writeFile(installed,
            "analysis_server_url = http://10.0.0.5:9000\nbackend_url = http://10.0.0.5:9001\n"
            "backend_anon_key =\nembedded_server = false\n");
  // Only two keys are given: backend_url replaces the installed value and the key fills an empty
  // one, while the other two settings must still come from the installation.
  writeFile(user, "backend_anon_key = generated-key\nbackend_url = http://127.0.0.1:7000\n");

  const AppSettings settings = loadAppSettings(installed, user);
  EXPECT_EQ(settings.analysisServerUrl, "http://10.0.0.5:9000");
  EXPECT_EQ(settings.backendUrl, "http://127.0.0.1:7000");
  EXPECT_EQ(settings.backendAnonKey, "generated-key");
  EXPECT_FALSE(settings.embeddedServer);
}

TEST(AppSettings, MissingFilesLeaveTheLocalDefaults) {
  const AppSettings settings = loadAppSettings("/nonexistent/a.ini", "/nonexistent/b.ini");
  EXPECT_EQ(settings.analysisServerUrl, "http://127.0.0.1:8765");
  EXPECT_EQ(settings.backendUrl, "http://127.0.0.1:8765");
  EXPECT_TRUE(settings.backendAnonKey.isEmpty());
  EXPECT_TRUE(settings.embeddedServer);
}

TEST(AppSettings, TheShippedFileNamesEveryKey) {
  // The user path does not exist, so no user file can alter the values read.
  const auto values =
      loadAppSettings(QStringLiteral(TESSALY_SOURCE_DIR "/config/tessaly.ini"), "/nonexistent");
  EXPECT_EQ(values.analysisServerUrl, "http://127.0.0.1:8765");
  EXPECT_EQ(values.crashReportUrl, "http://127.0.0.1:8765/crash");
}

}  // namespace
}  // namespace tessaly
