#pragma once
// The sign-in screen shown while nobody is signed in: e-mail and password,
// and a dialog that sends a password-reset e-mail. The root gate replaces
// it once the backend announces the sign-in. Against the bundled local
// server it also offers a local account, and says that reset links wait in
// the server's outbox rather than in a mailbox. UI thread only.

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QWidget>
#include <optional>

#include <qcoro/qcorotask.h>

namespace tessaly {

class BackendService;
class BusySpinner;
class MessageBar;

// "Reset Password": sends the reset link to the typed address.
// What the screen knows of a backend that is the local server on this
// machine: where its outbox is. Nothing for a hosted backend.
struct LocalServerInfo {
  QString outboxFolder;
};

class ResetPasswordDialog : public QDialog {
  Q_OBJECT
 public:
  ResetPasswordDialog(BackendService& backend, const QString& email, MessageBar& messages, QWidget* parent,
                      std::optional<LocalServerInfo> localServer = std::nullopt);

  QLineEdit* emailField() const { return emailField_; }
  QPushButton* sendButton() const { return sendButton_; }
  bool isSending() const { return isSending_; }

 private:
  QCoro::Task<> sendLink();
  void setSending(bool sending);

  BackendService& backend_;
  MessageBar& messages_;
  std::optional<LocalServerInfo> localServer_;
  QLineEdit* emailField_;
  QPushButton* sendButton_;
  BusySpinner* spinner_;
  bool isSending_ = false;
};

class AuthScreen : public QWidget {
  Q_OBJECT
 public:
  explicit AuthScreen(BackendService& backend, QWidget* parent = nullptr,
                      std::optional<LocalServerInfo> localServer = std::nullopt);
  // The local server's details when `backendUrl` is on this machine.
  static std::optional<LocalServerInfo> localServerFor(const QUrl& backendUrl);

  QLineEdit* emailField() const { return emailField_; }
  QLineEdit* passwordField() const { return passwordField_; }
  QPushButton* signInButton() const { return signInButton_; }
  QPushButton* forgotButton() const { return forgotButton_; }
  // "Create a local account"; null against a hosted backend.
  QPushButton* localAccountButton() const { return localAccountButton_; }
  MessageBar& messages() const { return *messages_; }
  bool isLoading() const { return isLoading_; }

  QCoro::Task<> _signIn();
  // Makes a local account from the two fields and signs in with it.
  QCoro::Task<> createLocalAccount();
  // Opens the reset dialog (non-modal, owned by this screen) and returns it.
  ResetPasswordDialog* _showForgotPasswordDialog();

 private:
  void _showMessage(const QString& text, bool isError);
  void setLoading(bool loading);

  BackendService& backend_;
  std::optional<LocalServerInfo> localServer_;
  QLineEdit* emailField_;
  QLineEdit* passwordField_;
  QPushButton* signInButton_;
  QPushButton* forgotButton_;
  QPushButton* localAccountButton_ = nullptr;
  QWidget* actions_;
  BusySpinner* spinner_;
  MessageBar* messages_;
  bool isLoading_ = false;
};

}  // namespace tessaly
