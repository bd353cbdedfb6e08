#include "ui/accounts/AppGatekeeper.h"

#include "app/backend/BackendService.h"
#include "ui/accounts/AuthScreen.h"
#include "ui/accounts/GateScreens.h"

namespace tessaly {

AppGatekeeper::AppGatekeeper(BackendService& backend, std::function<QWidget*(QWidget*)> makeWorkspace,
                             QWidget* parent)
    : QWidget(parent),
      backend_(backend),
      eula_(backend),
      gate_(eula_),
      makeWorkspace_(std::move(makeWorkspace)) {
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  connect(&gate_, &AppGate::changed, this, &AppGatekeeper::showRoute);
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
  if (shownRoute_ == route) return;
  shownRoute_ = route;
  QWidget* next = buildScreen(route);
  stack_->addWidget(next);
  stack_->setCurrentWidget(next);
  if (current_) {
    stack_->removeWidget(current_);
    current_->deleteLater();  // its own handlers may still be on the stack
  }
  current_ = next;
}

QWidget* AppGatekeeper::buildScreen(GateRoute route) {
  switch (route) {
    case GateRoute::setNewPassword:
      return new SetNewPasswordView(
          backend_, [this] { gate_.passwordUpdated(); }, this);
    case GateRoute::loading:
      return new LoadingView(this);
    case GateRoute::signIn:
      return new AuthScreen(backend_, this, AuthScreen::localServerFor(backend_.baseUrl()));
    case GateRoute::terms:
      return new EulaGateScreen(
          *gate_.latestTerms(), gate_.session() ? gate_.session()->userId : QString(), backend_,
          [this] { gate_.acceptTerms(); }, this);
    case GateRoute::workspace:
      return makeWorkspace_(this);
  }
  return new LoadingView(this);
}

}  // namespace tessaly
