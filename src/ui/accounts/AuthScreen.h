#pragma once
// The sign-in screen shown while nobody is signed in: e-mail and password,
// and a dialog that sends a password-reset e-mail. The root gate replaces
// it once the backend announces the sign-in. UI thread only.

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace tessaly {

class BackendService;
class BusySpinner;
class MessageBar;

// "Reset Password": sends the reset link to the typed address.
class ResetPasswordDialog : public QDialog {
  Q_OBJECT
 public:
  ResetPasswordDialog(BackendService& backend, const QString& email, MessageBar& messages, QWidget* parent);

  QLineEdit* emailField() const { return emailField_; }
  QPushButton* sendButton() const { return sendButton_; }
  bool isSending() const { return isSending_; }

 private:
  QCoro::Task<> sendLink();
  void setSending(bool sending);

  BackendService& backend_;
  MessageBar& messages_;
  QLineEdit* emailField_;
  QPushButton* sendButton_;
  BusySpinner* spinner_;
  bool isSending_ = false;
};

class AuthScreen : public QWidget {
  Q_OBJECT
 public:
  explicit AuthScreen(BackendService& backend, QWidget* parent = nullptr);

  QLineEdit* emailField() const { return emailField_; }
  QLineEdit* passwordField() const { return passwordField_; }
  QPushButton* signInButton() const { return signInButton_; }
  QPushButton* forgotButton() const { return forgotButton_; }
  MessageBar& messages() const { return *messages_; }
  bool isLoading() const { return isLoading_; }

  QCoro::Task<> _signIn();
  // Opens the reset dialog (non-modal, owned by this screen) and returns it.
  ResetPasswordDialog* _showForgotPasswordDialog();

 private:
  void _showMessage(const QString& text, bool isError);
  void setLoading(bool loading);

  BackendService& backend_;
  QLineEdit* emailField_;
  QLineEdit* passwordField_;
  QPushButton* signInButton_;
  QPushButton* forgotButton_;
  QWidget* actions_;
  BusySpinner* spinner_;
  MessageBar* messages_;
  bool isLoading_ = false;
};

}  // namespace tessaly
