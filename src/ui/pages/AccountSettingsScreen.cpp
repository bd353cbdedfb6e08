/*
 * Shows the e-mail of the current session and a button that ends it. The session is read once, in
 * the constructor, so the label does not follow later changes. Pressing the button runs signOut(),
 * which disables the button and then waits for the backend.
 */
#include "ui/pages/AccountSettingsScreen.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/backend/BackendService.h"

namespace tessaly {

AccountSettingsScreen::AccountSettingsScreen(BackendService& backend, QWidget* parent)
    : QWidget(parent), backend_(backend) {
  setWindowTitle(QStringLiteral("Account Profile"));
  const auto session = backend_.currentSession();
  // "Unknown" covers two cases: no session at all, and a session whose e-mail is empty.
  email_ = session && !session->email.isEmpty() ? session->email : QStringLiteral("Unknown");

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(8);
  auto* caption = new QLabel(QStringLiteral("Logged In As"));
  caption->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 14px;"));
  auto* email = new QLabel(email_);
  email->setObjectName(QStringLiteral("accountEmail"));
  // Keeps QLabel from detecting and rendering markup in the address.
  email->setTextFormat(Qt::PlainText);
  email->setTextInteractionFlags(Qt::TextSelectableByMouse);
  email->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setStyleSheet(QStringLiteral("color: #424242;"));
  signOut_ = new QPushButton(QStringLiteral("Sign Out"));
  signOut_->setMinimumHeight(44);
  signOut_->setStyleSheet(
      QStringLiteral("QPushButton { background: #C62828; color: white; font-weight: bold; "
                     "border-radius: 6px; padding: 0 24px; }"));
  connect(signOut_, &QPushButton::clicked, this, [this] { signOut(); });

  column->addWidget(caption);
  column->addWidget(email);
  column->addSpacing(8);
  column->addWidget(divider);
  column->addStretch(1);
  column->addWidget(signOut_);
}

QCoro::Task<> AccountSettingsScreen::signOut() {
  signOut_->setEnabled(false);  // one sign-out, however often it is pressed
  // Signing out can lead to this page being deleted, so no member may be used after this wait.
  co_await backend_.signOut();
}

}  // namespace tessaly
