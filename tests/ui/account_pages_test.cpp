// The account pages over the real workstation window against the real
// tessaly-server: pages stack over the workspace and go back by key or
// button; signing out (or deleting the account) leaves the sign-in screen
// alone; a deletion that fails keeps the user signed in.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <future>

#include "LocalServer.h"
#include "ScreenShots.h"
#include "ScriptedDialogs.h"
#include "ScriptedHttpServer.h"
#include "WaitUntil.h"
#include "app/backend/BackendService.h"
#include "app/shell/BuildInfo.h"
#include "audio/engine/AudioEngine.h"
#include "ui/accounts/AppGatekeeper.h"
#include "ui/accounts/AuthScreen.h"
#include "ui/pages/AccountSettingsScreen.h"
#include "ui/pages/FeedbackScreen.h"
#include "ui/pages/PageStack.h"
#include "ui/shell/DarkTheme.h"
#include "ui/shell/MessageBar.h"
#include "ui/workspace/TessalyDAW.h"

#ifdef TESSALY_SERVER_BIN

namespace tessaly {
namespace {

// Runs the signed-in window against a local server holding one account: the fixture signs in
// through BackendService and waits until AppGatekeeper shows the TessalyDAW built by
// makeWorkspace(). The tests then choose menu entries on that workspace and watch the page stack,
// the current screen and the session. openWorkspace() comes first in each test's use of the
// window, because `gate`, `workspace` and `dialogs` are unset before it. The one test that scripts
// the analysis server changes `analysisUrl` ahead of that call.
bool waitUntil(const std::function<bool()>& condition, int ms = 30000) {
  return test::waitUntil(condition, ms);
}

class AccountPages : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pictures for people show the pages as they look when run.
    if (!qEnvironmentVariableIsEmpty("TESSALY_SHOTS_DIR")) applyDarkTheme(*qApp);
    server.run({"user", "add", "singer@example.test"}, "correct horse\n");
    const QString anonKey = server.run({"anon-key"});
    server.start();
    audio::EngineOptions options;
    options.output = audio::EngineOptions::Output::nullDevice;
    ASSERT_TRUE(engine.init(options).ok());
    engine.setLogSink([](audio::LogLevel, const std::string&) {});
    // Account and analysis requests go to the same server unless a test replaces this address
    // before openWorkspace().
    analysisUrl = server.url();
    backend = std::make_unique<BackendService>(QUrl(server.url()), anonKey, QString());
  }
  void TearDown() override {
    // The window goes before the engine, because the workspace inside it was handed that engine.
    gate.reset();
    engine.deinit();
  }

  // Signs in and waits for the workspace of the window.
  void openWorkspace() {
    // The gatekeeper builds the workspace through this callback, so `workspace` can still be null
    // until the last wait here has succeeded.
    gate =
        std::make_unique<AppGatekeeper>(*backend, [this](QWidget* parent) { return makeWorkspace(parent); });
    gate->resize(1280, 800);
    gate->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(gate.get()));
    // The keys go to the active window (Xvfb without a window manager
    // activates nothing by itself).
    QApplication::setActiveWindow(gate.get());
    // waitFor() runs the event loop until the task ends, so the window keeps reacting meanwhile.
    QCoro::waitFor(backend->initialize());
    ASSERT_TRUE(QCoro::waitFor(backend->signInWithPassword("singer@example.test", "correct horse")).ok());
    // A finished sign-in does not mean the screen has changed yet. The null check comes first so
    // that a missing screen never equals a missing workspace.
    ASSERT_TRUE(waitUntil([&] { return workspace && gate->currentScreen() == workspace; }));
  }

  QWidget* makeWorkspace(QWidget* parent) {
    WorkspaceServices services{engine, [](const QString&, const QString&) {}, docs.path(), analysisUrl,
                               [this] {
                                 // Looked up at each call, so the token follows the current
                                 // session; it is empty when signed out.
                                 const auto session = backend->currentSession();
                                 return session ? session->accessToken : QString();
                               }};
    auto scripted = std::make_unique<test::ScriptedDialogs>();
    // Kept before the move so a test can script the answers. The workspace side owns the object,
    // so the pointer is good only while that lives.
    dialogs = scripted.get();
    workspace = new TessalyDAW(*backend, std::move(services), std::move(scripted), parent);
    return workspace;
  }

  PageStack& pages() { return gate->pages(); }
  // Stacked pages each have a label of this name, so the visible one is taken; the result is empty
  // when none is visible.
  QString headerTitle() {
    for (QLabel* title : pages().findChildren<QLabel*>(QStringLiteral("pageTitle")))
      if (title->isVisible()) return title->text();
    return {};
  }
  void press(QKeyCombination keys) {
    // Keys go where a user's would, to the focused widget, and to the window itself when nothing
    // has the focus.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : gate.get(), keys.key(),
                    keys.keyboardModifiers());
  }

  test::LocalServer server;
  audio::AudioEngine engine;
  QTemporaryDir docs;
  QString analysisUrl;
  std::unique_ptr<BackendService> backend;
  std::unique_ptr<AppGatekeeper> gate;
  test::ScriptedDialogs* dialogs = nullptr;
  // Turns null when the widget is deleted, which the sign-out test uses to see that the workspace
  // is gone.
  QPointer<TessalyDAW> workspace;
};

TEST_F(AccountPages, PagesStackOverTheWorkspaceAndSigningOutLeavesOnlySignIn) {
  ASSERT_NO_FATAL_FAILURE(openWorkspace());
  // Each way back: Escape, Alt+Left and the header's back button.
  const std::function<void()> goBack[] = {
      [&] { press(Qt::Key_Escape); },
      [&] { press(Qt::ALT | Qt::Key_Left); },
      [&] { QTest::mouseClick(pages().findChild<QToolButton*>(QStringLiteral("pageBack")), Qt::LeftButton); },
  };
  // Each round opens the page anew, so the count goes from 0 to 1 and back to 0 for every way
  // back.
  for (const auto& back : goBack) {
    workspace->_handleMenuSelection("account_settings");
    ASSERT_EQ(pages().pageCount(), 1);
    EXPECT_EQ(headerTitle(), "Account Profile");
    // Covered by the page, the workspace is hidden but not deleted; the same object shows again
    // afterwards.
    EXPECT_FALSE(workspace->isVisible());
    back();
    EXPECT_EQ(pages().pageCount(), 0);
    EXPECT_TRUE(workspace->isVisible());
  }
  // With no page open, the keys are the workspace's own.
  press(Qt::Key_Escape);
  EXPECT_EQ(gate->currentScreen(), workspace.data());

  // Two pages deep, so signing out has to clear the whole stack and not just the page whose button
  // was clicked.
  workspace->_handleMenuSelection("feedback");
  workspace->_handleMenuSelection("account_settings");
  ASSERT_EQ(pages().pageCount(), 2);
  auto* account = qobject_cast<AccountSettingsScreen*>(pages().topPage());
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(account->email(), "singer@example.test");
  test::leaveShot(gate.get(), "account-page");
  QTest::mouseClick(account->signOutButton(), Qt::LeftButton);

  // The click only starts the sign-out; the screen changes later, from the event loop.
  ASSERT_TRUE(waitUntil([&] { return qobject_cast<AuthScreen*>(gate->currentScreen()) != nullptr; }));
  EXPECT_EQ(pages().pageCount(), 0);
  EXPECT_FALSE(backend->currentSession());
  press(Qt::Key_Escape);
  press(Qt::ALT | Qt::Key_Left);
  EXPECT_NE(qobject_cast<AuthScreen*>(gate->currentScreen()), nullptr);
  EXPECT_TRUE(waitUntil([&] { return workspace.isNull(); }));  // nothing left to return to
}

TEST_F(AccountPages, TheAboutBoxNamesVersionAndBuild) {
  ASSERT_NO_FATAL_FAILURE(openWorkspace());
  workspace->_handleMenuSelection("build_info");
  // The menu call returns with the box still open, so it can be found by its object name and has
  // to be closed at the end.
  auto* box = workspace->findChild<QMessageBox*>(QStringLiteral("aboutBox"));
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(buildNumber().contains(QRegularExpression("^[0-9]+$"))) << buildNumber().toStdString();
  EXPECT_TRUE(
      box->text().contains(QStringLiteral("Version %1 (Build %2)").arg(buildVersion(), buildNumber())));
  EXPECT_TRUE(
      box->text().contains("Enterprise DSP, forensic pitch analysis, and polyphonic mixed pitch editor."));
  box->close();
}

// The analysis server answers the deletion as scripted; the backend is real.
TEST_F(AccountPages, AFailedDeletionSaysWhyAndKeepsTheSession) {
  test::ScriptedHttpServer analysis;
  std::promise<void> answerNow;
  // The handler must be copyable to be stored as a std::function, and a plain std::future captured
  // by value would prevent that.
  std::shared_future<void> released = answerNow.get_future().share();
  // Atomic because the handler counts on a server thread while the test reads it here.
  std::atomic<int> answered = 0;
  analysis.handle(
      "POST", "/api/account/delete", [&, released](const httplib::Request&, httplib::Response& res) {
        // The first request waits until the test has seen the busy status line;
        // the second gets an answer that is not the server's JSON.
        if (answered++ == 0) {
          // The cap ends the wait even if the test stops before releasing the answer.
          released.wait_for(std::chrono::seconds(60));
          res.status = 403;
          res.set_content(R"({"detail":"Accounts with open jobs cannot be deleted."})", "application/json");
        } else {
          res.status = 502;
          res.set_content("<html>Bad Gateway</html>", "text/html");
        }
      });
  analysis.start();
  // The port is known only after start(), and makeWorkspace() reads the address when the window is
  // built, so this line belongs between the two.
  analysisUrl = QString::fromStdString(analysis.baseUrl());
  ASSERT_NO_FATAL_FAILURE(openWorkspace());
  const TessalyDAWStateBase& s = workspace->state().base;

  // Cancelled: nothing is sent and the status line stays.
  dialogs->confirmAnswer = false;
  QCoro::waitFor(workspace->_showDeleteAccountConfirmation());
  EXPECT_TRUE(analysis.requests().empty());
  EXPECT_FALSE(s.isProcessing);

  dialogs->confirmAnswer = true;
  // The task is kept, not awaited, because the busy state can only be seen while the answer is
  // held back. Waiting for `refused` before set_value() would block until the handler's cap.
  auto refused = workspace->_showDeleteAccountConfirmation();
  ASSERT_TRUE(waitUntil([&] { return s.isProcessing; }));
  EXPECT_EQ(s.statusMessage, "Deleting account and wiping data...");
  answerNow.set_value();
  QCoro::waitFor(refused);
  EXPECT_EQ(workspace->messageBar().text(), "Deletion failed: Accounts with open jobs cannot be deleted.");
  // The request is recorded before the handler answers, so it is here once the task has ended.
  const test::RecordedRequest sent = analysis.lastRequest();
  EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
  // Percent-encoded as a form value. Reading the token from the current session also needs the
  // refusal to have left the user signed in.
  EXPECT_EQ(QString::fromStdString(sent.body),
            "access_token=" + QUrl::toPercentEncoding(backend->currentSession()->accessToken));

  // An answer that is not the server's JSON, and no server at all.
  QCoro::waitFor(workspace->_showDeleteAccountConfirmation());
  EXPECT_EQ(workspace->messageBar().text(), "Network Error: Could not delete account.");
  // One refusal and one HTML page; the cancelled attempt never reached the handler.
  EXPECT_EQ(answered, 2);
  analysis.stop();
  // Puts another text in the bar first: the next failure has the same message as the last one, and
  // a leftover would pass the check unnoticed.
  workspace->_showSaveConfirmation("before");
  QCoro::waitFor(workspace->_showDeleteAccountConfirmation());
  EXPECT_EQ(workspace->messageBar().text(), "Network Error: Could not delete account.");

  // After a refusal, an unreadable answer and an unreachable server, the workspace is idle again
  // and still on screen.
  EXPECT_FALSE(s.isProcessing);
  EXPECT_EQ(s.statusMessage, "");
  EXPECT_TRUE(backend->currentSession());
  EXPECT_EQ(gate->currentScreen(), workspace.data());
}

// `analysisUrl` is left alone here, so the real server carries out the deletion, and the dialogs
// keep their default answer.
TEST_F(AccountPages, ADeletedAccountSignsOutAndCannotSignInAgain) {
  ASSERT_NO_FATAL_FAILURE(openWorkspace());
  workspace->_handleMenuSelection("delete_account");
  ASSERT_TRUE(waitUntil([&] { return qobject_cast<AuthScreen*>(gate->currentScreen()) != nullptr; }));
  EXPECT_EQ(pages().pageCount(), 0);
  // The password that worked in openWorkspace() is now refused. Checking the code tells a removed
  // account from a mere connection failure.
  const auto again = QCoro::waitFor(backend->signInWithPassword("singer@example.test", "correct horse"));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, "invalid_credentials");
}

}  // namespace
}  // namespace tessaly

#endif
