/*
 * Keeps one root screen on the page stack in step with the route the gate computes. Backend
 * authentication events go into the gate, its change signal comes back to showRoute, and that
 * builds and installs the matching screen. The terms and new-password screens report back to the
 * gate through callbacks rather than changing the stack themselves.
 */
#include "ui/accounts/AppGatekeeper.h"

#include "app/backend/BackendService.h"
#include "ui/accounts/AuthScreen.h"
#include "ui/accounts/GateScreens.h"
#include "ui/pages/PageStack.h"

#include <QVBoxLayout>

namespace tessaly {

AppGatekeeper::AppGatekeeper(BackendService& backend, std::function<QWidget*(QWidget*)> makeWorkspace,
                             QWidget* parent)
    : QWidget(parent),
      backend_(backend),
      eula_(backend),
      gate_(eula_),
      makeWorkspace_(std::move(makeWorkspace)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  pages_ = new PageStack(this);
  layout->addWidget(pages_);
  connect(&gate_, &AppGate::changed, this, &AppGatekeeper::showRoute);
  // The first call fills shownRoute_, which shownRoute() dereferences without a check.
  showRoute();
  _listenToAuthChanges();
}

void AppGatekeeper::_listenToAuthChanges() {
  backend_.onAuthStateChange(this, [this](AuthEvent event, const std::optional<BackendSession>& session) {
    gate_.handleAuthEvent(event, session);
  });
}

void AppGatekeeper::showRoute() {
  const GateRoute route = gate_.route();
  // The gate may signal a change that leaves the route as it was; rebuilding then would throw away
  // what was typed on the screen.
  if (shownRoute_ == route) return;
  shownRoute_ = route;
  pages_->replaceAll(std::unique_ptr<QWidget>(buildScreen(route)));
}

QWidget* AppGatekeeper::currentScreen() const {
  return pages_->root();
}

QWidget* AppGatekeeper::buildScreen(GateRoute route) {
  switch (route) {
    case GateRoute::setNewPassword:
      return new SetNewPasswordView(
          backend_, [this] { gate_.passwordUpdated(); }, nullptr);
    case GateRoute::loading:
      return new LoadingView;
    case GateRoute::signIn:
      return new AuthScreen(backend_, nullptr, AuthScreen::localServerFor(backend_.baseUrl()));
    case GateRoute::terms:
      // The route must be terms only while the gate holds them, as latestTerms() is dereferenced
      // here.
      return new EulaGateScreen(
          *gate_.latestTerms(), gate_.session() ? gate_.session()->userId : QString(), backend_,
          [this] { gate_.acceptTerms(); }, nullptr);
    case GateRoute::workspace:
      return makeWorkspace_(pages_);
  }
  return new LoadingView;
}

}  // namespace tessaly
