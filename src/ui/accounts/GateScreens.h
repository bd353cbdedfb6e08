#pragma once
// The small screens of the root gate: the loading view, the "Set New
// Password" view and the terms gate. UI thread only.

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include <qcoro/qcorotask.h>

#include "app/accounts/EulaService.h"

namespace tessaly {

class BackendService;
class BusySpinner;
class MessageBar;

// A spinner centred on the dark background.
class LoadingView : public QWidget {
  Q_OBJECT
 public:
  explicit LoadingView(QWidget* parent = nullptr);
};

// Shown after a password-recovery link: sets the new password.
class SetNewPasswordView : public QWidget {
  Q_OBJECT
 public:
  SetNewPasswordView(BackendService& backend, std::function<void()> onUpdated, QWidget* parent = nullptr);

  QLineEdit* passwordField() const { return passwordField_; }
  QPushButton* updateButton() const { return updateButton_; }
  MessageBar& messages() const { return *messages_; }
  QCoro::Task<> updatePassword();

 private:
  BackendService& backend_;
  std::function<void()> onUpdated_;
  QLineEdit* passwordField_;
  QPushButton* updateButton_;
  MessageBar* messages_;
};

// The newest terms, to be accepted before the workspace opens.
class EulaGateScreen : public QWidget {
  Q_OBJECT
 public:
  EulaGateScreen(EulaModel terms, QString userId, BackendService& backend, std::function<void()> onAccepted,
                 QWidget* parent = nullptr);

  QCheckBox* agreeBox() const { return agreeBox_; }
  QPushButton* continueButton() const { return continueButton_; }
  MessageBar& messages() const { return *messages_; }
  QCoro::Task<> accept();

 private:
  void refreshButton();

  EulaModel terms_;
  QString userId_;
  EulaService service_;
  std::function<void()> onAccepted_;
  QCheckBox* agreeBox_;
  QPushButton* continueButton_;
  BusySpinner* spinner_;
  MessageBar* messages_;
  bool isChecked_ = false;
  bool isSaving_ = false;
};

}  // namespace tessaly
