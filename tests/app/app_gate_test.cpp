/*
 * Sends auth events to the gate and checks which route it shows after each. The scripted terms
 * source sleeps briefly before each answer, so a terms check suspends, and a test can read the
 * route or send another event before the check ends. Tests that do not need this use signIn(),
 * which waits until the event is fully handled.
 */
#include <gtest/gtest.h>

#include <QCoroTimer>

#include "app/accounts/AppGate.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;

// Terms as a test scripts them; every answer takes a turn of the event loop.
class ScriptedTerms : public TermsSource {
 public:
  QCoro::Task<BackendResult<std::optional<EulaModel>>> fetchLatestEula() override {
    ++fetches;
    co_await QCoro::sleepFor(1ms);
    if (failLookup) co_return BackendError::network("offline");
    co_return latest;
  }
  QCoro::Task<BackendResult<bool>> hasUserAcceptedVersion(QString userId, int version) override {
    co_await QCoro::sleepFor(1ms);
    // Acceptance counts only for the exact version and for the user id that session() carries, so
    // the gate has to pass on both.
    co_return acceptedVersion == version&& userId == "user-1";
  }

  // Empty means no terms are published; the default acceptedVersion of -1 matches none of the
  // versions used here.
  std::optional<EulaModel> latest;
  int acceptedVersion = -1;
  bool failLookup = false;
  int fetches = 0;
};

BackendSession session() {
  BackendSession s;
  s.accessToken = "a";
  s.refreshToken = "r";
  s.expiresAt = 1;
  s.userId = "user-1";
  return s;
}

class AppGateTest : public ::testing::Test {
 protected:
  void signIn(AuthEvent event = AuthEvent::signedIn) {
    QCoro::waitFor(gate.handleAuthEvent(event, session()));
  }

  ScriptedTerms terms;
  AppGate gate{terms};
};

TEST_F(AppGateTest, UnknownUntilTheFirstEventThenSignIn) {
  EXPECT_EQ(gate.route(), GateRoute::loading);
  QCoro::waitFor(gate.handleAuthEvent(AuthEvent::initialSession, std::nullopt));
  EXPECT_EQ(gate.route(), GateRoute::signIn);
}

TEST_F(AppGateTest, ARestoredSessionChecksTermsThenOpensTheWorkspace) {
  // The task is kept and not awaited yet, so the route can be read while the lookup sleeps.
  auto pending = gate.handleAuthEvent(AuthEvent::initialSession, session());
  EXPECT_EQ(gate.route(), GateRoute::loading);  // checking
  QCoro::waitFor(pending);
  EXPECT_EQ(gate.route(), GateRoute::workspace);  // no terms published
  EXPECT_EQ(terms.fetches, 1);
}

TEST_F(AppGateTest, PendingTermsShowTheTermsGateUntilAccepted) {
  terms.latest = EulaModel{4, "Terms", "..."};
  terms.acceptedVersion = 3;  // accepting 3 does not count for 4
  signIn();
  EXPECT_EQ(gate.route(), GateRoute::terms);
  // Accepting changes the route at once, with no event to wait for.
  gate.acceptTerms();
  EXPECT_EQ(gate.route(), GateRoute::workspace);

  terms.acceptedVersion = 4;
  signIn();
  EXPECT_EQ(gate.route(), GateRoute::workspace);
}

TEST_F(AppGateTest, ATermsLookupFailureLetsTheUserThrough) {
  terms.latest = EulaModel{1, "Terms", "..."};
  // Terms are published and not accepted, so only the failed lookup can explain the workspace
  // route.
  terms.failLookup = true;
  signIn();
  EXPECT_EQ(gate.route(), GateRoute::workspace);
}

TEST_F(AppGateTest, ATokenRefreshWhileReadyChangesNothing) {
  signIn();
  int changes = 0;
  // Connected after the first sign-in, so only changes caused by the refresh are counted.
  QObject::connect(&gate, &AppGate::changed, [&] { ++changes; });
  signIn(AuthEvent::tokenRefreshed);
  EXPECT_EQ(gate.route(), GateRoute::workspace);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(terms.fetches, 1);
}

TEST_F(AppGateTest, RecoveryComesFirstAndSignOutReturnsToSignIn) {
  signIn();
  QCoro::waitFor(gate.handleAuthEvent(AuthEvent::passwordRecovery, session()));
  EXPECT_EQ(gate.route(), GateRoute::setNewPassword);
  // A userUpdated event does not end recovery; only passwordUpdated() does.
  signIn(AuthEvent::userUpdated);
  EXPECT_EQ(gate.route(), GateRoute::setNewPassword);  // until the password is stored
  gate.passwordUpdated();
  EXPECT_EQ(gate.route(), GateRoute::workspace);

  QCoro::waitFor(gate.handleAuthEvent(AuthEvent::signedOut, std::nullopt));
  EXPECT_EQ(gate.route(), GateRoute::signIn);
  EXPECT_FALSE(gate.hasAcceptedTerms().has_value());
}

TEST_F(AppGateTest, ASignOutDuringTheTermsCheckWins) {
  terms.latest = EulaModel{2, "Terms", "..."};
  auto pending = gate.handleAuthEvent(AuthEvent::signedIn, session());
  // The sign-out is handled while the first check still sleeps. When that check resumes it finds
  // unaccepted terms, and its late result must not replace the sign-in route.
  QCoro::waitFor(gate.handleAuthEvent(AuthEvent::signedOut, std::nullopt));
  QCoro::waitFor(pending);
  EXPECT_EQ(gate.route(), GateRoute::signIn);
}

}  // namespace
}  // namespace tessaly
