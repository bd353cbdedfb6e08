/*
 * Turns authentication events into the state from which `route()` picks a screen. A new signed-in
 * session starts a terms check and counts as loading until that check answers; `changed()` follows
 * each step that can move the route. Sign-out and the check share a generation counter, which lets
 * late answers be dropped.
 */
#include "app/accounts/AppGate.h"
#include "app/shell/LogCategories.h"

#include <QDebug>

namespace tessaly {

AppGate::AppGate(TermsSource& terms, QObject* parent) : QObject(parent), terms_(terms) {}

GateRoute AppGate::route() const {
  // The order of these tests is the priority: recovery outranks even an unknown sign-in state. An
  // unset `isAuthenticated_` means no event has settled it yet, hence loading.
  if (isPasswordRecovery_) return GateRoute::setNewPassword;
  if (!isAuthenticated_ || (*isAuthenticated_ && isLoading_)) return GateRoute::loading;
  if (!*isAuthenticated_) return GateRoute::signIn;
  // An unset acceptance does not equal false, so only a definite "not accepted" with terms to show
  // leads to the terms gate.
  if (hasAcceptedTerms_ == false && latestTerms_) return GateRoute::terms;
  return GateRoute::workspace;
}

QCoro::Task<> AppGate::handleAuthEvent(AuthEvent event, std::optional<BackendSession> session) {
  if (event == AuthEvent::passwordRecovery) {
    session_ = session;
    isPasswordRecovery_ = true;
    isLoading_ = false;
    emit changed();
    co_return;
  }
  if (event == AuthEvent::tokenRefreshed && isAuthenticated_ == true) {
    session_ = session;  // the new tokens; nothing is checked again
    co_return;
  }
  session_ = session;
  if (!session) {
    // Makes a check that is still waiting stale, so it cannot overwrite the signed-out state.
    ++checkGeneration_;
    isAuthenticated_ = false;
    hasAcceptedTerms_.reset();
    isLoading_ = false;
    emit changed();
    co_return;
  }
  isAuthenticated_ = true;
  isLoading_ = true;
  emit changed();
  co_await checkTerms(session->userId);
}

QCoro::Task<> AppGate::checkTerms(QString userId) {
  const int generation = ++checkGeneration_;
  QPointer<AppGate> self(this);
  // Stays true when no terms are published or a request fails, so the user then reaches the
  // workspace.
  bool acceptance = true;
  std::optional<EulaModel> latest;
  const auto fetched = co_await terms_.fetchLatestEula();
  if (!self) co_return;
  if (!fetched.ok()) {
    qCWarning(lcFlows).noquote() << "EULA Fetch Warning: " + fetched.error().message;
  } else if (fetched.value()) {
    latest = fetched.value();
    const auto accepted = co_await terms_.hasUserAcceptedVersion(userId, latest->versionNumber);
    if (!self) co_return;
    if (accepted.ok())
      acceptance = accepted.value();
    else
      qCWarning(lcFlows).noquote() << "EULA Fetch Warning: " + accepted.error().message;
  }
  if (generation != checkGeneration_) co_return;  // signed out or in again meanwhile
  latestTerms_ = latest;
  hasAcceptedTerms_ = acceptance;
  isLoading_ = false;
  emit changed();
}

void AppGate::acceptTerms() {
  hasAcceptedTerms_ = true;
  emit changed();
}

void AppGate::passwordUpdated() {
  isPasswordRecovery_ = false;
  emit changed();
}

}  // namespace tessaly
