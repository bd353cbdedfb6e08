/*
 * Builds the screens shown around sign-in and, for two of them, runs the request that lets the
 * user move on. Both requests disable their button, wait for the backend and check that the view
 * still exists before touching it. Success goes to the callback given at construction, which
 * leaves the choice of the next screen to the owner; failure stays on the view with a message and
 * a button that works again.
 */
#include "ui/accounts/GateScreens.h"

#include <QLabel>
#include <QPointer>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "app/backend/BackendService.h"
#include "ui/shell/BusySpinner.h"
#include "ui/shell/LineIcons.h"
#include "ui/shell/MessageBar.h"
#include "ui/shell/UiText.h"

namespace tessaly {

LoadingView::LoadingView(QWidget* parent) : QWidget(parent) {
  // Without this a child widget does not paint its own background, and the palette colour set
  // below would have no effect.
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor(0xFF121212));
  setPalette(p);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new BusySpinner(this, 40), 0, Qt::AlignCenter);
}

// --- "Set New Password"

SetNewPasswordView::SetNewPasswordView(BackendService& backend, std::function<void()> onUpdated,
                                       QWidget* parent)
    : QWidget(parent), backend_(backend), onUpdated_(std::move(onUpdated)) {
  auto* column = new QVBoxLayout;
  column->setSpacing(14);
  auto* lock = new QLabel;
  lock->setPixmap(padlockIcon(palette().color(QPalette::Highlight)).pixmap(48, 48));
  lock->setAlignment(Qt::AlignCenter);
  auto* title = new QLabel(QStringLiteral("Set New Password"));
  title->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 700;"));
  title->setAlignment(Qt::AlignCenter);
  passwordField_ = new QLineEdit;
  passwordField_->setPlaceholderText(QStringLiteral("New Password"));
  passwordField_->setAccessibleName(QStringLiteral("New Password"));
  passwordField_->setEchoMode(QLineEdit::Password);
  updateButton_ = new QPushButton(QStringLiteral("Update Password"));
  updateButton_->setMinimumHeight(40);
  column->addWidget(lock);
  column->addWidget(title);
  column->addWidget(passwordField_);
  column->addWidget(updateButton_);

  auto* holder = new QWidget(this);
  holder->setLayout(column);
  holder->setMaximumWidth(420);
  auto* outer = new QVBoxLayout(this);
  outer->addStretch();
  outer->addWidget(holder, 0, Qt::AlignHCenter);
  outer->addStretch();
  messages_ = new MessageBar(this);
  connect(updateButton_, &QPushButton::clicked, this, [this] { updatePassword(); });
}

QCoro::Task<> SetNewPasswordView::updatePassword() {
  // The disabled button is what prevents a second request from a click during the wait.
  updateButton_->setEnabled(false);
  QPointer<SetNewPasswordView> self(this);
  // The text goes as typed: the backend decides what it accepts.
  const QString password = passwordField_->text();
  const auto result = co_await backend_.updatePassword(password);
  if (!self) co_return;
  // Enabled before the outcome is handled, because onUpdated_ may lead the owner to replace this
  // view; nothing after the callback touches a member.
  updateButton_->setEnabled(true);
  if (result.ok())
    onUpdated_();
  else
    messages_->showMessage("Error: " + result.error().message, MessageBar::error());
}

// --- terms gate

EulaGateScreen::EulaGateScreen(EulaModel terms, QString userId, BackendService& backend,
                               std::function<void()> onAccepted, QWidget* parent)
    : QWidget(parent),
      terms_(std::move(terms)),
      userId_(std::move(userId)),
      service_(backend),
      onAccepted_(std::move(onAccepted)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 16, 24, 24);
  auto* title = new QLabel(terms_.title);
  title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 700;"));
  auto* intro = new QLabel(QStringLiteral(
      "Please review and accept the updated Terms of Service and EULA to continue using Tessaly."));
  intro->setWordWrap(true);
  intro->setStyleSheet(QStringLiteral("font-weight: 700;"));
  auto* content = new QTextBrowser;
  content->setPlainText(terms_.content);
  content->setStyleSheet(QStringLiteral("border: 1px solid #555;"));
  agreeBox_ =
      new QCheckBox(uiText(QStringLiteral("I have read and agree to the Tessaly EULA & Terms of Service.")));
  continueButton_ = new QPushButton(uiText(QStringLiteral("Agree & Continue")));
  continueButton_->setMinimumHeight(40);
  spinner_ = new BusySpinner(this, 24);
  spinner_->hide();
  layout->addWidget(title);
  layout->addWidget(intro);
  // The terms text alone has a stretch factor, so it takes the spare height and the controls keep
  // theirs.
  layout->addWidget(content, 1);
  layout->addWidget(agreeBox_);
  layout->addWidget(continueButton_);
  layout->addWidget(spinner_, 0, Qt::AlignHCenter);
  messages_ = new MessageBar(this);

  connect(agreeBox_, &QCheckBox::toggled, this, [this](bool checked) {
    // The box and the save in progress are kept as two flags, and refreshButton derives the
    // button's state from both.
    isChecked_ = checked;
    refreshButton();
  });
  connect(continueButton_, &QPushButton::clicked, this, [this] { accept(); });
  // Applies the starting state: nothing is ticked, so the button begins disabled.
  refreshButton();
}

// Call after each change to isChecked_ or isSaving_. The button is enabled only when the box is
// ticked and no save is running; unticking the box during a save leaves the spinner on.
void EulaGateScreen::refreshButton() {
  continueButton_->setEnabled(isChecked_ && !isSaving_);
  continueButton_->setText(isSaving_ ? QString() : uiText(QStringLiteral("Agree & Continue")));
  spinner_->setVisible(isSaving_);
}

QCoro::Task<> EulaGateScreen::accept() {
  // Repeats the button's conditions, since accept() is public and can be called without a click.
  if (!isChecked_ || isSaving_) co_return;
  isSaving_ = true;
  refreshButton();
  QPointer<EulaGateScreen> self(this);
  // The acceptance is recorded for the version of the terms held by this screen, which is the text
  // the user was shown.
  const auto result = co_await service_.acceptEula(userId_, terms_.versionNumber);
  if (!self) co_return;
  if (result.ok()) {
    // isSaving_ stays set on success, so the button remains off and the same acceptance cannot be
    // sent twice while the owner moves on.
    onAccepted_();
    co_return;
  }
  messages_->showMessage("Error saving agreement: " + result.error().message, MessageBar::error());
  isSaving_ = false;
  refreshButton();
}

}  // namespace tessaly
