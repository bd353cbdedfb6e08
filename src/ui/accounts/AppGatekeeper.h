#pragma once
// The root screen: shows whichever top-level screen the gate routes to
// (loading, sign-in, "Set New Password", the terms gate, the workspace) as
// the root of the window's page stack, and follows the backend's
// authentication events. A new route replaces the whole stack: signing out
// leaves the sign-in screen alone, with no page or workspace behind it.
// UI thread only.

#include <QWidget>
#include <functional>
#include <optional>

#include "app/accounts/AppGate.h"
#include "app/accounts/EulaService.h"

namespace tessaly {

class BackendService;
class PageStack;

class AppGatekeeper : public QWidget {
  Q_OBJECT
 public:
  // `makeWorkspace` builds the workspace screen each time the gate opens it.
  AppGatekeeper(BackendService& backend, std::function<QWidget*(QWidget* parent)> makeWorkspace,
                QWidget* parent = nullptr);

  GateRoute shownRoute() const { return *shownRoute_; }
  // The screen the route shows (the root of the page stack).
  QWidget* currentScreen() const;
  PageStack& pages() const { return *pages_; }
  AppGate& gate() { return gate_; }

 private:
  void _listenToAuthChanges();
  void showRoute();
  QWidget* buildScreen(GateRoute route);

  BackendService& backend_;
  EulaService eula_;
  AppGate gate_;
  std::function<QWidget*(QWidget*)> makeWorkspace_;
  PageStack* pages_;
  std::optional<GateRoute> shownRoute_;
};

}  // namespace tessaly
