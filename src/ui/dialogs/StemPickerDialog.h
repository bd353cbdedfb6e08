#pragma once
// "Select Track for …": one row per stem key (upper case, with a fingerprint
// icon); a tap on a row accepts the dialog with that key. Closing or Escape
// rejects it. UI thread only.

#include <QDialog>
#include <QStringList>

namespace tessaly {

class StemPickerDialog : public QDialog {
  Q_OBJECT
 public:
  StemPickerDialog(const QString& title, const QStringList& stems, QWidget* parent = nullptr);
  // The key of the row tapped; empty before.
  QString answer() const { return chosen_; }

 private:
  QString chosen_;
};

}  // namespace tessaly
