/*
 * Clicks through sign-in, password reset and the licence gate against an in-process HTTP server
 * with scripted replies. A click starts a request, and the tests check the busy state straight
 * after it, before the event loop has run. They then let the loop run for a fixed time or until a
 * signal, and check the message, the buttons and what the server recorded. The waits must
 * therefore stay longer than the delays scripted into the handlers.
 */
#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QSignalSpy>
#include <QTest>

#include "ScriptedHttpServer.h"
#include "app/backend/BackendService.h"
#include "core/json/Json.h"
#include "ui/accounts/AuthScreen.h"
#include "ui/accounts/GateScreens.h"
#include "ui/shell/MessageBar.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;

// Lets queued work and network answers arrive.
void settle(int ms = 200) {
  // The event loop keeps running during this wait; a plain thread sleep would hold back the very
  // answers the tests wait for.
  QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(ms)));
}

class AuthScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The token endpoint refuses every sign-in, so this fixture covers only what happens before
    // and after a failure.
    server.handle("POST", "/auth/v1/token", [](const httplib::Request&, httplib::Response& res) {
      res.status = 400;
      res.set_content(R"({"code":"invalid_credentials","message":"Invalid login credentials"})",
                      "application/json");
    });
    server.handle("POST", "/auth/v1/recover", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(150ms);  // slow enough for a second press
      res.set_content("{}", "application/json");
    });
    // The handlers are in place before the server starts, and its address is read only afterwards.
    server.start();
    backend =
        std::make_unique<BackendService>(QUrl(QString::fromStdString(server.baseUrl())), "anon", QString());
    screen = std::make_unique<AuthScreen>(*backend);
    screen->resize(600, 700);
    screen->show();
  }

  // The path is compared without its query, so the reset request is counted although it carries a
  // redirect_to parameter.
  std::size_t requestsTo(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += (r.path == path);
    return n;
  }

  test::ScriptedHttpServer server;
  std::unique_ptr<BackendService> backend;
  std::unique_ptr<AuthScreen> screen;
};

TEST_F(AuthScreenTest, BlankFieldsAreRefusedWithoutARequest) {
  screen->emailField()->setText("   ");
  screen->passwordField()->setText("secret");
  QTest::mouseClick(screen->signInButton(), Qt::LeftButton);
  // A request sent by mistake gets time to arrive before the server's list is checked for being
  // empty.
  settle(50);
  EXPECT_EQ(screen->messages().text(), "Exception: Please fill in both fields.");
  EXPECT_TRUE(screen->messages().isShowing());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(screen->signInButton()->isVisible());
}

TEST_F(AuthScreenTest, AWrongPasswordShowsTheServersMessageAndRestoresTheButton) {
  screen->emailField()->setText(" singer@example.test ");
  screen->passwordField()->setText("wrong");
  QTest::mouseClick(screen->signInButton(), Qt::LeftButton);
  // Checked before any waiting: the click itself switches the screen to loading and hides the
  // button, so a second press has nothing to hit.
  EXPECT_TRUE(screen->isLoading());
  EXPECT_FALSE(screen->signInButton()->isVisible());
  settle();
  EXPECT_EQ(screen->messages().text(), "Invalid login credentials");
  EXPECT_FALSE(screen->isLoading());
  EXPECT_TRUE(screen->signInButton()->isVisible());
  EXPECT_EQ(Json::parse(server.lastRequest().body)["email"], "singer@example.test");  // trimmed
}

TEST_F(AuthScreenTest, TheResetDialogSendsOneRequestForTwoQuickPresses) {
  screen->emailField()->setText("singer@example.test");
  ResetPasswordDialog* dialog = screen->_showForgotPasswordDialog();
  EXPECT_EQ(dialog->emailField()->text(), "singer@example.test");
  dialog->emailField()->setText("other@example.test");
  // The address is copied into the dialog once; editing it there leaves the sign-in field as it
  // was.
  EXPECT_EQ(screen->emailField()->text(), "singer@example.test");

  QSignalSpy closed(dialog, &QDialog::accepted);
  QTest::mouseClick(dialog->sendButton(), Qt::LeftButton);
  EXPECT_FALSE(dialog->sendButton()->isEnabled());
  // This press falls within the handler's 150 ms delay and lands on a disabled button, so it must
  // not add a request.
  QTest::mouseClick(dialog->sendButton(), Qt::LeftButton);
  settle(400);
  EXPECT_EQ(requestsTo("/auth/v1/recover"), 1u);
  EXPECT_EQ(closed.count(), 1);
  EXPECT_EQ(screen->messages().text(), "Reset link sent! Check your email.");
  EXPECT_NE(server.lastRequest().target.find("redirect_to=tessaly%3A%2F%2Fauth-callback"), std::string::npos);
}

TEST_F(AuthScreenTest, AgainstTheLocalServerTheResetLinkIsInItsOutbox) {
  // The same scripted server answers here; the local server info passed in is what changes the
  // message after a reset.
  AuthScreen local(*backend, nullptr, LocalServerInfo{"~/.local/share/tessaly-server/outbox"});
  local.show();
  ResetPasswordDialog* dialog = local._showForgotPasswordDialog();
  dialog->emailField()->setText("singer@example.test");
  // The spy is connected before the key press, so an early accept would not be missed.
  QSignalSpy closed(dialog, &QDialog::accepted);
  QTest::keyClick(dialog->emailField(), Qt::Key_Return);  // Enter sends, it does not cancel
  ASSERT_TRUE(closed.wait(5000));
  EXPECT_EQ(local.messages().text(),
            "Reset link written to the local server's outbox: ~/.local/share/tessaly-server/outbox");
}

TEST(AuthScreenOffers, TheLocalAccountIsOfferedOnlyForABackendOnThisMachine) {
  EXPECT_TRUE(AuthScreen::localServerFor(QUrl("http://127.0.0.1:8765")));
  EXPECT_TRUE(AuthScreen::localServerFor(QUrl("http://localhost:8765")));
  EXPECT_FALSE(AuthScreen::localServerFor(QUrl("https://project.example.test")));
  // An address on the local network is still another machine, so no local account is offered for
  // it.
  EXPECT_FALSE(AuthScreen::localServerFor(QUrl("http://192.168.1.20:8765")));
}

TEST(EulaGateScreenTest, TheButtonWaitsForTheBoxAndForTheInsert) {
  test::ScriptedHttpServer server;
  int inserts = 0;
  server.handle("POST", "/rest/v1/user_eula_acceptances",
                [&](const httplib::Request&, httplib::Response& res) {
                  ++inserts;
                  std::this_thread::sleep_for(100ms);
                  // The first insert fails and the later ones succeed, which lets one screen go
                  // through both the error and the retry.
                  res.status = inserts == 1 ? 500 : 201;
                  if (inserts == 1) res.set_content(R"({"message":"database is busy"})", "application/json");
                });
  server.start();
  BackendService backend(QUrl(QString::fromStdString(server.baseUrl())), "anon", QString());
  int accepted = 0;
  EulaGateScreen screen(EulaModel{4, "Terms v4", "Be nice."}, "user-1", backend, [&] { ++accepted; });
  screen.show();

  EXPECT_FALSE(screen.continueButton()->isEnabled());
  screen.agreeBox()->setChecked(true);
  EXPECT_TRUE(screen.continueButton()->isEnabled());
  QTest::mouseClick(screen.continueButton(), Qt::LeftButton);
  EXPECT_FALSE(screen.continueButton()->isEnabled());  // while saving
  settle(300);
  EXPECT_EQ(screen.messages().text(), "Error saving agreement: database is busy");
  EXPECT_TRUE(screen.continueButton()->isEnabled());
  // A failed insert must not let the user through: the callback runs only once the row has been
  // stored.
  EXPECT_EQ(accepted, 0);

  QTest::mouseClick(screen.continueButton(), Qt::LeftButton);
  settle(300);
  EXPECT_EQ(accepted, 1);
  const Json row = Json::parse(server.lastRequest().body);
  // The whole row is compared, so the version must be sent as a number and no extra field may
  // appear.
  EXPECT_EQ(row, (Json{{"user_id", "user-1"}, {"agreement_version", 4}}));
}

}  // namespace
}  // namespace tessaly
