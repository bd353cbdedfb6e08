/*
 * Builds the sign-in form and the password-reset dialog, and runs their requests as coroutines on
 * the backend. Each request follows the same path: leave if one is already running, show the
 * spinner, wait for the backend, check that the widget still exists, then report through the
 * message bar. A successful sign-in changes no screen here, because the gate reacts to the
 * backend's event and may delete this screen during the wait. The optional local server details
 * decide which account option is offered and how a sent reset link is described.
 */
#include "ui/accounts/AuthScreen.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "app/backend/BackendService.h"
#include "app/shell/EmbeddedServer.h"
#include "ui/shell/BusySpinner.h"
#include "ui/shell/DialogFrame.h"
#include "ui/shell/LineIcons.h"
#include "ui/shell/MessageBar.h"

namespace tessaly {
namespace {

// The sign-in banner: 120 px high, rounded 12 px, cropped to fill.
class Banner : public QWidget {
 public:
  explicit Banner(QWidget* parent) : QWidget(parent), svg_(QStringLiteral(":/assets/banner.svg")) {
    setFixedHeight(120);
  }

 protected:
  // Scales by the larger of the two ratios, so the drawing covers the widget and the excess falls
  // outside the clip, split evenly. A 300 x 100 drawing in a 420 x 120 banner gives ratios 1.4 and
  // 1.2; at 1.4 it is drawn 420 x 140 from y = -10, which cuts 10 px off the top and the bottom.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(rect(), 12, 12);
    p.setClipPath(clip);
    const QSizeF natural = svg_.defaultSize();
    const qreal scale = std::max(width() / natural.width(), height() / natural.height());
    const QSizeF drawn = natural * scale;
    svg_.render(&p, QRectF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2, drawn.width(),
                           drawn.height()));
  }

 private:
  QSvgRenderer svg_;
};

QLabel* logo(QWidget* parent) {
  auto* label = new QLabel(parent);
  QSvgRenderer svg(QStringLiteral(":/assets/logo.svg"));
  // The height is fixed at 30 and the width follows the drawing's proportions: a 200 x 50 drawing
  // becomes 120 x 30.
  const QSize size(static_cast<int>(30.0 * svg.defaultSize().width() / svg.defaultSize().height()), 30);
  // Twice the pixels with a device pixel ratio of 2 keeps the logo sharp on dense screens, while
  // the painter and the label still work in the 30 px high logical size.
  QPixmap pixmap(size * 2);
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  svg.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
  label->setPixmap(pixmap);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

QLineEdit* field(const QString& label, const QIcon& icon, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setPlaceholderText(label);
  // The placeholder disappears once text is typed and there is no separate label, so screen
  // readers get the name from here.
  edit->setAccessibleName(label);
  edit->addAction(icon, QLineEdit::LeadingPosition);
  edit->setMinimumHeight(36);
  return edit;
}

}  // namespace

// --- reset dialog

ResetPasswordDialog::ResetPasswordDialog(BackendService& backend, const QString& email, MessageBar& messages,
                                         QWidget* parent, std::optional<LocalServerInfo> localServer)
    : QDialog(parent), backend_(backend), messages_(messages), localServer_(std::move(localServer)) {
  setWindowTitle(QStringLiteral("Reset Password"));
  auto* layout = new QVBoxLayout(this);
  auto* explanation = new QLabel(
      QStringLiteral("Enter your email address and we will send you a secure link to reset your password."));
  explanation->setWordWrap(true);
  layout->addWidget(explanation);
  emailField_ = field(QStringLiteral("Email"), envelopeIcon(QColor(0x9E9E9E)), this);
  emailField_->setText(email);
  layout->addWidget(emailField_);

  auto* buttons = new QHBoxLayout;
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  sendButton_ = new QPushButton(QStringLiteral("Send Link"));
  spinner_ = new BusySpinner(this, 18);
  spinner_->hide();
  buttons->addStretch();
  buttons->addWidget(cancel);
  buttons->addWidget(spinner_);
  buttons->addWidget(sendButton_);
  layout->addLayout(buttons);
  // Enter in the e-mail field sends the link.
  cancel->setAutoDefault(false);
  sendButton_->setDefault(true);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(sendButton_, &QPushButton::clicked, this, [this] { sendLink(); });
  frameDialog(this, layout);
}

// Keeps the flag, the button and the spinner together. The caption is emptied rather than the
// button hidden, so the button keeps its place beside the spinner.
void ResetPasswordDialog::setSending(bool sending) {
  isSending_ = sending;
  sendButton_->setEnabled(!sending);
  sendButton_->setText(sending ? QString() : QStringLiteral("Send Link"));
  spinner_->setVisible(sending);
}

QCoro::Task<> ResetPasswordDialog::sendLink() {
  // A second call during the wait ends here, so one dialog has at most one request under way.
  if (isSending_) co_return;
  setSending(true);
  // Both pointers are taken before the wait, because the dialog can be cancelled and deleted, and
  // the screen that owns the message bar can be replaced, before the answer arrives.
  QPointer<ResetPasswordDialog> self(this);
  QPointer<MessageBar> messages(&messages_);
  const QString email = emailField_->text().trimmed();
  const QString redirectTo = QString::fromLatin1(kAuthCallbackUrl);
  const auto result = co_await backend_.resetPasswordForEmail(email, redirectTo);
  if (!self) co_return;
  if (result.ok()) {
    // Closing only schedules the deletion that WA_DeleteOnClose asks for, so localServer_ can
    // still be read below.
    accept();
    // The local server sends no mail: its links wait in its outbox.
    const QString sent =
        localServer_ ? "Reset link written to the local server's outbox: " + localServer_->outboxFolder
                     : QStringLiteral("Reset link sent! Check your email.");
    if (messages) messages->showMessage(sent, MessageBar::success());
  } else {
    // On failure the dialog stays open with the address intact, ready for another try.
    setSending(false);
    if (messages) messages->showMessage("Error: " + result.error().message, MessageBar::error());
  }
}

// --- sign-in screen

std::optional<LocalServerInfo> AuthScreen::localServerFor(const QUrl& backendUrl) {
  // An empty result is what makes the screen and its dialog use the wording for a hosted backend.
  if (!EmbeddedServer::isLocal(backendUrl)) return std::nullopt;
  return LocalServerInfo{EmbeddedServer::defaultOutboxFolder()};
}

AuthScreen::AuthScreen(BackendService& backend, QWidget* parent, std::optional<LocalServerInfo> localServer)
    : QWidget(parent), backend_(backend), localServer_(std::move(localServer)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 16, 24, 24);
  outer->addWidget(logo(this));
  outer->addSpacing(16);

  auto* column = new QVBoxLayout;
  column->setSpacing(12);
  column->addWidget(new Banner(this));
  emailField_ = field(QStringLiteral("Email"), envelopeIcon(QColor(0x9E9E9E)), this);
  emailField_->setInputMethodHints(Qt::ImhEmailCharactersOnly);
  passwordField_ = field(QStringLiteral("Password"), padlockIcon(QColor(0x9E9E9E)), this);
  passwordField_->setEchoMode(QLineEdit::Password);
  column->addWidget(emailField_);
  column->addWidget(passwordField_);

  // The buttons and the note share one container so that setLoading can hide them with a single
  // call; the spinner follows in the same column and takes their place.
  actions_ = new QWidget(this);
  auto* actionsLayout = new QVBoxLayout(actions_);
  actionsLayout->setContentsMargins(0, 0, 0, 0);
  signInButton_ = new QPushButton(QStringLiteral("Sign In"));
  signInButton_->setMinimumHeight(40);
  signInButton_->setDefault(true);
  forgotButton_ = new QPushButton(QStringLiteral("Forgot Password?"));
  forgotButton_->setFlat(true);
  actionsLayout->addWidget(signInButton_);
  actionsLayout->addWidget(forgotButton_);
  if (localServer_) {
    // The local server makes accounts for the person at this machine.
    localAccountButton_ = new QPushButton(QStringLiteral("Create a local account"));
    localAccountButton_->setFlat(true);
    localAccountButton_->setToolTip(
        QStringLiteral("Makes an account on the Tessaly server on this computer with the e-mail and "
                       "password above."));
    actionsLayout->addWidget(localAccountButton_);
    connect(localAccountButton_, &QPushButton::clicked, this, [this] { createLocalAccount(); });
  } else {
    auto* beta = new QLabel(QStringLiteral("No account yet? Register for the Tessaly beta at tessaly.app."));
    beta->setAlignment(Qt::AlignCenter);
    beta->setStyleSheet(QStringLiteral("color: #9E9E9E;"));
    actionsLayout->addWidget(beta);
  }
  column->addWidget(actions_);
  spinner_ = new BusySpinner(this);
  spinner_->hide();
  column->addWidget(spinner_, 0, Qt::AlignHCenter);

  auto* centred = new QHBoxLayout;
  centred->addStretch();
  auto* holder = new QWidget(this);
  holder->setLayout(column);
  // The form fills a narrow window and stops growing at 420 px; the stretches on both sides take
  // up the rest and keep it centred.
  holder->setMaximumWidth(420);
  centred->addWidget(holder, 1);
  centred->addStretch();
  outer->addLayout(centred);
  outer->addStretch();

  // The bar is a child of the screen but is not added to the layout, so showing a message does not
  // move the form.
  messages_ = new MessageBar(this);
  connect(signInButton_, &QPushButton::clicked, this, [this] { _signIn(); });
  // A default button answers Enter only inside a QDialog, and this screen is a plain widget, so
  // Enter in the password field needs its own connection.
  connect(passwordField_, &QLineEdit::returnPressed, this, [this] { _signIn(); });
  connect(forgotButton_, &QPushButton::clicked, this, [this] { _showForgotPasswordDialog(); });
}

// Only the buttons are hidden. The fields stay enabled, so Enter can still arrive during a
// request, and the isLoading_ test at the start of each action has to stop it.
void AuthScreen::setLoading(bool loading) {
  isLoading_ = loading;
  actions_->setVisible(!loading);
  spinner_->setVisible(loading);
}

void AuthScreen::_showMessage(const QString& text, bool isError) {
  messages_->showMessage(text, isError ? MessageBar::error() : MessageBar::success());
}

QCoro::Task<> AuthScreen::_signIn() {
  if (isLoading_) co_return;
  setLoading(true);
  const QString email = emailField_->text().trimmed();
  const QString password = passwordField_->text().trimmed();
  // Empty input is turned away before the backend is called. The loading state is already on at
  // this point, so this exit must switch it off again or the buttons would stay hidden.
  if (email.isEmpty() || password.isEmpty()) {
    _showMessage(QStringLiteral("Exception: Please fill in both fields."), true);
    setLoading(false);
    co_return;
  }
  // Taken before the wait, since after it even reading a member is allowed only if the screen
  // still exists.
  QPointer<AuthScreen> self(this);
  const auto result = co_await backend_.signInWithPassword(email, password);
  if (!self) co_return;  // the gate has already moved on to the next screen
  if (result.ok())
    _showMessage(QStringLiteral("Authentication successful!"), false);
  else
    _showMessage(result.error().message, true);
  // Reached after success as well: until the gate replaces the screen, the form is usable again.
  setLoading(false);
}

// Takes the same steps as _signIn with signUp as the request, and shares isLoading_ with it, so
// the two cannot run at the same time. It does not test localServer_ itself; the button that calls
// it exists only when that is set.
QCoro::Task<> AuthScreen::createLocalAccount() {
  if (isLoading_) co_return;
  setLoading(true);
  const QString email = emailField_->text().trimmed();
  const QString password = passwordField_->text().trimmed();
  if (email.isEmpty() || password.isEmpty()) {
    _showMessage(QStringLiteral("Type an e-mail and a password for the new account."), true);
    setLoading(false);
    co_return;
  }
  QPointer<AuthScreen> self(this);
  const auto result = co_await backend_.signUp(email, password);
  // A deleted screen counts as success here and needs no message.
  if (!self) co_return;  // signed in: the gate has moved on
  if (result.ok())
    _showMessage(QStringLiteral("Local account created."), false);
  else
    _showMessage(result.error().message, true);
  setLoading(false);
}

// The dialog starts with whatever the e-mail field holds and reports through this screen's message
// bar, so its result is still visible after it closes. open() returns at once, which hands the
// caller a dialog that is still up; it deletes itself when closed, so the pointer must not be kept
// beyond that.
ResetPasswordDialog* AuthScreen::_showForgotPasswordDialog() {
  auto* dialog = new ResetPasswordDialog(backend_, emailField_->text(), *messages_, this, localServer_);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  return dialog;
}

}  // namespace tessaly
