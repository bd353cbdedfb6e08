#pragma once
// The dialogs of an upload: "Audio Upload Type", "Select Acoustic Profile",
// "OPTIMIZE EXTRACTION" and "Identify Imported Track".

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>

#include "app/workspace/Dialogs.h"

namespace tessaly {

class UploadTypeDialog : public QDialog {
  Q_OBJECT
 public:
  explicit UploadTypeDialog(QWidget* parent = nullptr);
  UploadTypeAnswer answer() const;
  QPushButton* proceedButton() const { return proceed_; }
  QComboBox* stemChoice() const { return stems_; }
  void chooseSingleStem(bool single);

 private:
  QButtonGroup choices_;
  QComboBox* stems_;
  QWidget* stemRow_;
  QPushButton* proceed_;
};

class AcousticProfileDialog : public QDialog {
  Q_OBJECT
 public:
  explicit AcousticProfileDialog(QWidget* parent = nullptr);
  QString answer() const;  // "standard" or "classical"

 private:
  QButtonGroup choices_;
};

class OptimizeMixDialog : public QDialog {
  Q_OBJECT
 public:
  explicit OptimizeMixDialog(QWidget* parent = nullptr);
  InstrumentsAnswer answer() const { return {vocals_->isChecked(), guitar_->isChecked()}; }
  QCheckBox* vocalsBox() const { return vocals_; }
  QCheckBox* guitarBox() const { return guitar_; }

 private:
  QCheckBox* vocals_;
  QCheckBox* guitar_;
};

class ImportedTrackDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ImportedTrackDialog(QWidget* parent = nullptr);
  QString answer() const;  // the chosen stem key, lower case

 private:
  QComboBox* stems_;
};

}  // namespace tessaly
