#pragma once
// The root gate's decisions: which top-level screen the user sees (the
// "Set New Password" view, a loading view, sign-in, the terms gate or the
// workspace), driven by the backend's authentication events. The widget
// that shows the screens reads `route()` after every `changed()`.
// UI thread only.

#include <QObject>
#include <QPointer>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/accounts/EulaService.h"
#include "app/backend/BackendTypes.h"

namespace tessaly {

enum class GateRoute { setNewPassword, loading, signIn, terms, workspace };

class AppGate : public QObject {
  Q_OBJECT
 public:
  explicit AppGate(TermsSource& terms, QObject* parent = nullptr);

  // Handles one authentication event, in arrival order. Events during the
  // terms check wait for it.
  QCoro::Task<> handleAuthEvent(AuthEvent event, std::optional<BackendSession> session);

  GateRoute route() const;

  // The terms gate stored the acceptance.
  void acceptTerms();
  // The new password was stored: leave the "Set New Password" view.
  void passwordUpdated();

  std::optional<bool> isAuthenticated() const { return isAuthenticated_; }
  bool isLoading() const { return isLoading_; }
  bool isPasswordRecovery() const { return isPasswordRecovery_; }
  std::optional<bool> hasAcceptedTerms() const { return hasAcceptedTerms_; }
  const std::optional<EulaModel>& latestTerms() const { return latestTerms_; }
  const std::optional<BackendSession>& session() const { return session_; }

 signals:
  void changed();

 private:
  QCoro::Task<> checkTerms(QString userId);

  TermsSource& terms_;
  std::optional<bool> isAuthenticated_;
  bool isLoading_ = true;
  bool isPasswordRecovery_ = false;
  std::optional<bool> hasAcceptedTerms_;
  std::optional<EulaModel> latestTerms_;
  std::optional<BackendSession> session_;
  int checkGeneration_ = 0;  // a newer event makes an older check's answer moot
};

}  // namespace tessaly
