#pragma once
// The root screen: shows whichever top-level screen the gate routes to
// (loading, sign-in, "Set New Password", the terms gate, the workspace) and
// follows the backend's authentication events. UI thread only.

#include <QStackedLayout>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/accounts/AppGate.h"
#include "app/accounts/EulaService.h"

namespace tessaly {

class BackendService;

class AppGatekeeper : public QWidget {
  Q_OBJECT
 public:
  // `makeWorkspace` builds the workspace screen each time the gate opens it.
  AppGatekeeper(BackendService& backend, std::function<QWidget*(QWidget* parent)> makeWorkspace,
                QWidget* parent = nullptr);

  GateRoute shownRoute() const { return *shownRoute_; }
  QWidget* currentScreen() const { return current_; }
  AppGate& gate() { return gate_; }

 private:
  void _listenToAuthChanges();
  void showRoute();
  QWidget* buildScreen(GateRoute route);

  BackendService& backend_;
  EulaService eula_;
  AppGate gate_;
  std::function<QWidget*(QWidget*)> makeWorkspace_;
  QStackedLayout* stack_;
  QWidget* current_ = nullptr;
  std::optional<GateRoute> shownRoute_;
};

}  // namespace tessaly
