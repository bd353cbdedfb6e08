// The way into the workstation against the real tessaly-server: an account
// made on the command line signs in, passes the published terms once, and
// a later sign-in goes straight to the workspace.

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#include "LocalServer.h"
#include "app/backend/BackendService.h"
#include "ui/accounts/AppGatekeeper.h"
#include "ui/accounts/AuthScreen.h"
#include "ui/accounts/GateScreens.h"

#ifdef TESSALY_SERVER_BIN

namespace tessaly {
namespace {

// Follows the way from sign-in to the workspace by filling in and clicking the real screens, with
// a plain widget in place of the workspace. Each test joins a BackendService to an AppGatekeeper,
// initializes the backend and polls the gatekeeper's current screen for the one expected next. Two
// tests use a local server, the third a hosted address. The polling helpers run the event loop in
// 20 ms steps and, after 10 s by default, give up with null or false, so callers check the result
// before going on.
template <class Screen>
Screen* waitForScreen(AppGatekeeper& gate, int ms = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    if (auto* screen = qobject_cast<Screen*>(gate.currentScreen())) return screen;
    QTest::qWait(20);
  }
  return nullptr;
}

// The workspace screen is not what this test is about.
QWidget* workspaceStandIn(QWidget* parent) {
  auto* widget = new QWidget(parent);
  // The name is what waitForWorkspace() looks for, as a plain QWidget has no type of its own to
  // cast to.
  widget->setObjectName("workspace");
  return widget;
}

bool waitForWorkspace(AppGatekeeper& gate, int ms = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    // There may be no current screen yet, so it is checked before its name is read.
    if (gate.currentScreen() && gate.currentScreen()->objectName() == "workspace") return true;
    QTest::qWait(20);
  }
  return false;
}

TEST(AccountsFlow, SignInPassesTheTermsOnceAndReachesTheWorkspace) {
  test::LocalServer server;
  server.run({"user", "add", "singer@example.test"}, "correct horse\n");
  QFile terms(server.file("terms.txt"));
  ASSERT_TRUE(terms.open(QIODevice::WriteOnly));
  terms.write("Use it well.");
  terms.close();
  // Published before the first sign-in, so that the gate has terms to show; the local account test
  // publishes none and goes straight in.
  server.run({"terms", "publish", server.file("terms.txt"), "--version", "2", "--title", "Tessaly Terms"});
  const QString anonKey = server.run({"anon-key"});
  ASSERT_FALSE(anonKey.isEmpty());
  server.start();

  // Both backends of this test share this file, which is how the second start finds the session of
  // the first.
  const QString sessionFile = server.file("session.json");
  auto backend = std::make_unique<BackendService>(QUrl(server.url()), anonKey, sessionFile);
  auto gate = std::make_unique<AppGatekeeper>(*backend, workspaceStandIn);
  gate->show();
  QCoro::waitFor(backend->initialize());

  AuthScreen* auth = waitForScreen<AuthScreen>(*gate);
  ASSERT_NE(auth, nullptr);
  auth->emailField()->setText("singer@example.test");
  auth->passwordField()->setText("correct horse");
  QTest::mouseClick(auth->signInButton(), Qt::LeftButton);

  EulaGateScreen* eula = waitForScreen<EulaGateScreen>(*gate);
  ASSERT_NE(eula, nullptr);
  eula->agreeBox()->setChecked(true);
  QTest::mouseClick(eula->continueButton(), Qt::LeftButton);
  ASSERT_TRUE(waitForWorkspace(*gate));

  // Signing out returns to sign-in; the next start with a stored session
  // skips both sign-in and the accepted terms.
  QCoro::waitFor(backend->signOut());
  ASSERT_NE(waitForScreen<AuthScreen>(*gate), nullptr);
  // The sign-out ended the first session, so a new one is needed for the restart to pick up.
  ASSERT_TRUE(QCoro::waitFor(backend->signInWithPassword("singer@example.test", "correct horse")).ok());
  // The gatekeeper refers to the backend and has to go first. Both are gone before the second run
  // begins, as after closing the application.
  gate.reset();
  backend.reset();

  auto restarted = std::make_unique<BackendService>(QUrl(server.url()), anonKey, sessionFile);
  AppGatekeeper secondRun(*restarted, workspaceStandIn);
  QCoro::waitFor(restarted->initialize());
  // Nothing is typed or clicked in this run, so a sign-in or terms screen would stay up and let
  // the wait run out.
  EXPECT_TRUE(waitForWorkspace(secondRun));
}

TEST(AccountsFlow, OnTheLocalServerANewUserMakesALocalAccountAndIsIn) {
  test::LocalServer server;
  const QString anonKey = server.run({"anon-key"});
  server.start();
  auto backend = std::make_unique<BackendService>(QUrl(server.url()), anonKey, QString());
  auto gate = std::make_unique<AppGatekeeper>(*backend, workspaceStandIn);
  gate->show();
  QCoro::waitFor(backend->initialize());

  AuthScreen* auth = waitForScreen<AuthScreen>(*gate);
  ASSERT_NE(auth, nullptr);
  ASSERT_NE(auth->localAccountButton(), nullptr);  // the backend is on this machine
  auth->emailField()->setText("new.singer@example.test");
  auth->passwordField()->setText("first song");
  QTest::mouseClick(auth->localAccountButton(), Qt::LeftButton);
  ASSERT_TRUE(waitForWorkspace(*gate));  // no terms published: straight in
  EXPECT_EQ(backend->currentSession()->email, "new.singer@example.test");

  // The account stays: it signs in again.
  QCoro::waitFor(backend->signOut());
  // With the session ended, only an account kept by the server can accept this password.
  EXPECT_TRUE(QCoro::waitFor(backend->signInWithPassword("new.singer@example.test", "first song")).ok());
}

TEST(AccountsFlow, AHostedBackendKeepsTheBetaInvitation) {
  // No server is started: names under .test are reserved and do not resolve publicly, so the
  // sign-in screen has to appear without an answer from the backend.
  BackendService hosted(QUrl("https://project.example.test"), "anon", QString());
  AppGatekeeper gate(hosted, workspaceStandIn);
  QCoro::waitFor(hosted.initialize());
  AuthScreen* auth = waitForScreen<AuthScreen>(gate);
  ASSERT_NE(auth, nullptr);
  // Null means that the button is not offered at all, unlike on the local server, where the test
  // above clicks it.
  EXPECT_EQ(auth->localAccountButton(), nullptr);
  const auto labels = auth->findChildren<QLabel*>();
  // The labels are searched by their exact text, so a change of wording on the screen has to be
  // made here too.
  EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
    return l->text() == "No account yet? Register for the Tessaly beta at tessaly.app.";
  }));
}

}  // namespace
}  // namespace tessaly

#endif
