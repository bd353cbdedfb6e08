#pragma once
// "Account Profile": who is signed in, and "Sign Out". A page of the
// window's page stack. UI thread only.

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QPushButton;

namespace tessaly {

class BackendService;

class AccountSettingsScreen : public QWidget {
  Q_OBJECT
 public:
  explicit AccountSettingsScreen(BackendService& backend, QWidget* parent = nullptr);

  // The signed-in user's e-mail as read when the page opened; "Unknown"
  // when nobody was signed in.
  const QString& email() const { return email_; }
  QPushButton* signOutButton() const { return signOut_; }

  // Signs out of the backend. Its signed-out event makes the window replace
  // its whole page stack, this page and the workspace included, with the
  // sign-in screen.
  QCoro::Task<> signOut();

 private:
  BackendService& backend_;
  QString email_;
  QPushButton* signOut_;
};

}  // namespace tessaly
