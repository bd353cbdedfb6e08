// The workspace's way to the account and community pages, the about box and
// the account's deletion.
#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include "app/backend/BackendService.h"
#include "app/community/AccountDeletion.h"
#include "app/shell/BuildInfo.h"
#include "ui/admin/GodModeDashboard.h"
#include "ui/pages/PageStack.h"
#include "ui/workspace/TessalyDAW.h"

namespace tessaly {

// Takes ownership of the page and hands it either to the page stack or, where there is none, to
// Qt.
void TessalyDAW::openPage(std::unique_ptr<QWidget> page) {
  if (PageStack* pages = PageStack::of(this)) {
    pages->pushPage(std::move(page));
    return;
  }
  QWidget* window = page.release();
  // The Qt::Window flag makes the page a separate window although the workspace stays its parent.
  // It is deleted on closing or with the workspace, whichever comes first. Changing the parent
  // hides a widget, so show() has to follow.
  window->setParent(this, Qt::Window);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->show();
}

void TessalyDAW::_openGodModeDashboard() {
  const auto session = backend_.currentSession();
  // The page may outlive the workspace while the stack tears down: it asks
  // for the token through a guarded pointer.
  QPointer<TessalyDAWState> state(state_.get());
  // The e-mail is a copy taken now, empty when nobody is signed in. The token is fetched anew at
  // each call and is empty once the state is gone.
  openPage(std::make_unique<GodModeDashboard>(GodModeDashboard::Config{
      QString::fromStdString(state_->base.apiBaseUrl), state_->adminEmail(),
      session ? session->email : QString(), [state] { return state ? state->accessToken() : QString(); }}));
}

void TessalyDAW::_showAboutApp() {
  const QString version = QStringLiteral("Version %1 (Build %2)").arg(buildVersion(), buildNumber());
  auto* box = new QMessageBox(this);
  box->setObjectName(QStringLiteral("aboutBox"));
  box->setWindowTitle(QStringLiteral("About Tessaly"));
  box->setIconPixmap(QIcon(QStringLiteral(":/assets/logo.svg")).pixmap(64, 64));
  box->setTextFormat(Qt::RichText);
  // The text is rich text, so the version is escaped first. Both values go into one arg() call,
  // which keeps a percent sign in the first from being taken as a placeholder.
  box->setText(QStringLiteral("<b style=\"font-size: 18px;\">Tessaly</b><br>%1"
                              "<p style=\"margin-top: 16px; color: rgba(255, 255, 255, 70%);\">%2</p>")
                   .arg(version.toHtmlEscaped(),
                        QStringLiteral("Enterprise DSP, forensic pitch analysis, and polyphonic mixed pitch "
                                       "editor.")));
  box->setStandardButtons(QMessageBox::Close);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Returns at once instead of blocking, so the box lives on the heap and deletes itself on
  // closing.
  box->open();
}

QCoro::Task<> TessalyDAW::_showDeleteAccountConfirmation() {
  QPointer<TessalyDAW> alive = this;
  const QString title = QStringLiteral("Delete Account");
  const QString text = QStringLiteral(
      "Are you sure you want to delete your Tessaly account? This action is permanent and cannot be "
      "undone.\n\n"
      "Your profile and all the forensic data saved for you on the analysis server will be deleted "
      "immediately.\n\n"
      "You will immediately lose access to Tessaly.");
  // The title and text are named locals, so they live in the coroutine's frame for as long as the
  // dialog is open.
  const bool confirmed =
      co_await dialogs_->confirm(title, text, QStringLiteral("Cancel"), QStringLiteral("Delete My Account"));
  // The workspace may be destroyed while the question is open. The guard is tested before any
  // member is used again.
  if (!alive || !confirmed) co_return;
  co_await deleteAccount(*state_, backend_);
}

}  // namespace tessaly
