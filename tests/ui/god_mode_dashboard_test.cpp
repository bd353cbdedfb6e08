// The administrator's dashboard against the real tessaly-server: another
// user sees only "ACCESS DENIED" (and the server would refuse them anyway);
// the administrator sees the figures, scans generated takes, runs the 50
// trials and reads the best weights; a refused action shows the server's
// answer.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

#include "LocalServer.h"
#include "app/backend/BackendService.h"
#include "app/settings/AppSettings.h"
#include "audio/wav/WavWriter.h"
#include "server/forensics/SyntheticTakes.h"
#include "ui/admin/GodModeDashboard.h"
#include "ui/shell/DarkTheme.h"
#include "ui/shell/MessageBar.h"

#ifdef TESSALY_SERVER_BIN

namespace tessaly {
namespace {

namespace fx = server::forensics;

// Drives the dashboard widget by mouse clicks against a running server. The fixture writes the
// server's settings and accounts first; each test then calls server.start(), signs in a
// BackendService and hands it to createGodModeDashboard. Answers arrive through Qt's event loop,
// so a click is followed by waitUntil, which keeps that loop turning until a figure or message
// changes. The administrator's test is one chain: the ingest must fill the figures before the
// trials can run.
constexpr const char* kAdmin = "boss@example.test";

// Polls about every 20 ms, and qWait runs the event loop in between, so replies and timers get
// through. The condition is tested before the clock, so one that already holds returns true at
// once; a timeout gives false, which callers turn into a failure.
bool waitUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QTest::qWait(20);
  }
  return true;
}

// QFile does not create folders, hence mkpath first. A failed ASSERT leaves just this helper; the
// calling test carries on.
void writeTake(const QString& path, const std::vector<float>& samples) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  const auto bytes = audio::encodeWav(samples);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

class GodModeDashboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qEnvironmentVariableIsEmpty("TESSALY_SHOTS_DIR")) applyDarkTheme(*qApp);
    // The server takes the administrator from the workstation's settings file.
    QFile settings(server.file("client.ini"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    // Must be the address settingsFor() gives the page, since the page and the server each decide
    // who the administrator is.
    settings.write(QByteArray("admin_email = ") + kAdmin + "\n");
    settings.close();
    server.run({"user", "add", kAdmin}, "admin password\n");
    server.run({"user", "add", "singer@example.test"}, "singer password\n");
    anonKey = server.run({"anon-key"});
  }

  // waitFor turns the event loop until the sign-in finishes. EXPECT rather than ASSERT, because a
  // fatal assertion cannot be used in a function that returns a value.
  std::unique_ptr<BackendService> signIn(const QString& email, const QString& password) {
    auto backend = std::make_unique<BackendService>(QUrl(server.url()), anonKey, QString());
    EXPECT_TRUE(QCoro::waitFor(backend->signInWithPassword(email, password)).ok());
    return backend;
  }
  AppSettings settingsFor() const {
    AppSettings settings;
    settings.analysisServerUrl = server.url();
    settings.adminEmail = kAdmin;
    return settings;
  }
  static void leaveShot(QWidget* widget, const QString& name) {
    const QString folder = qEnvironmentVariable("TESSALY_SHOTS_DIR");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    QApplication::processEvents();
    widget->grab().save(QDir(folder).filePath(name + ".png"));
  }

  test::LocalServer server;
  QString anonKey;
};

TEST_F(GodModeDashboardTest, AnyoneButTheAdministratorSeesOnlyAccessDenied) {
  server.start();
  auto singer = signIn("singer@example.test", "singer password");
  std::unique_ptr<GodModeDashboard> page(createGodModeDashboard(*singer, settingsFor()));
  page->resize(900, 700);
  // isVisible() is false for any child of a hidden page, so without show() the check on the ingest
  // button would pass for nothing.
  page->show();
  EXPECT_TRUE(page->accessDenied());
  auto* denied = page->findChild<QLabel*>("accessDenied");
  ASSERT_NE(denied, nullptr);
  EXPECT_TRUE(denied->isVisible());
  EXPECT_EQ(denied->text(), "ACCESS DENIED");
  EXPECT_FALSE(page->ingestButton()->isVisible());
  // Still refreshed every 5 seconds; the server refuses, so nothing loads.
  EXPECT_TRUE(page->statusTimer().isActive());
  EXPECT_EQ(page->statusTimer().interval(), 5000);
  EXPECT_TRUE(page->isLoading());

  // Nobody signed in: the same.
  BackendService signedOut(QUrl(server.url()), anonKey, QString());
  std::unique_ptr<GodModeDashboard> nobody(createGodModeDashboard(signedOut, settingsFor()));
  EXPECT_TRUE(nobody->accessDenied());
}

TEST_F(GodModeDashboardTest, TheAdministratorScansOptimisesAndReadsTheBestWeights) {
  const QString training = server.file("data/training_audio");
  // Three seeds give three human and three tuned files, the 3, 3 and 6 expected after the ingest.
  // Each tuned file is made from the human take of the same seed.
  for (std::uint32_t seed = 1; seed <= 3; ++seed) {
    fx::TakeScript script;
    script.seed = seed;
    script.seconds = 4.0;
    const fx::SyntheticTake take = fx::singNaturalTake(script);
    writeTake(training + QStringLiteral("/human/take%1.wav").arg(seed), take.audio.samples);
    writeTake(training + QStringLiteral("/ai/tuned%1.wav").arg(seed), fx::hardTunedTake(take).samples);
  }
  server.start();
  auto boss = signIn(kAdmin, "admin password");
  std::unique_ptr<GodModeDashboard> page(createGodModeDashboard(*boss, settingsFor()));
  page->resize(900, 900);
  page->show();
  ASSERT_FALSE(page->accessDenied());
  ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }, 20000));
  // Zero although six files are already in the folder: they count once ingested.
  EXPECT_EQ(page->figure("AI Tracks"), "0");
  EXPECT_EQ(page->figure("Total Cached"), "0");
  EXPECT_FALSE(page->weightsShown());
  EXPECT_EQ(page->backupButton()->toolTip(), "Back up the database");

  // Nothing to tune yet: the server's reason follows "Error: ".
  QTest::mouseClick(page->optimizeButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return page->messageBar().text().startsWith("Error: "); }, 20000));
  EXPECT_TRUE(page->messageBar().text().contains("training set needs"))
      << page->messageBar().text().toStdString();

  QTest::mouseClick(page->ingestButton(), Qt::LeftButton);
  // Read before the event loop runs again, so this is the text the click itself set, not yet the
  // server's answer.
  EXPECT_EQ(page->messageBar().text(), "Triggering ingest...");
  ASSERT_TRUE(waitUntil([&] { return page->messageBar().text().startsWith("Success! "); }, 20000));
  ASSERT_TRUE(waitUntil([&] { return page->figure("Total Cached") == "6"; }, 180000));
  EXPECT_EQ(page->figure("AI Tracks"), "3");
  EXPECT_EQ(page->figure("Human Tracks"), "3");

  QTest::mouseClick(page->optimizeButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return page->figure("Trials Complete") == "50"; }, 120000));
  ASSERT_TRUE(waitUntil([&] { return page->weightsShown(); }, 20000));
  const QString weights = page->weightsText();
  EXPECT_TRUE(weights.startsWith("{\n  \"bias\": ")) << weights.toStdString();
  EXPECT_TRUE(weights.contains("\"locked_wobble_cents\""));
  // A 0 or 1, a point and exactly three decimals: 0.950 and 1.000 match, 0.95 does not.
  EXPECT_TRUE(page->figure("Best F1 Score").contains(QRegularExpression("^[01]\\.\\d{3}$")))
      << page->figure("Best F1 Score").toStdString();

  QTest::mouseClick(page->backupButton(), Qt::LeftButton);
  // Waits for the backup's path, as a bare "Success! " could still be the message of an earlier
  // action.
  ASSERT_TRUE(
      waitUntil([&] { return page->messageBar().text().contains("backups/tessaly-server-"); }, 20000));
  EXPECT_TRUE(page->messageBar().text().startsWith("Success! "));
  leaveShot(page.get(), "god_mode_dashboard");
}

}  // namespace
}  // namespace tessaly

#endif
