#pragma once
// "Export Format": one row per master format (WAV, FLAC, MP3), each with an
// icon, a title and a line, between dividers, and a "Cancel" button. A tap on
// a row accepts the dialog with that format. UI thread only.

#include <QDialog>
#include <QString>

class QVBoxLayout;

namespace tessaly {

class ExportFormatDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ExportFormatDialog(QWidget* parent = nullptr);
  // "wav", "flac" or "mp3" once a row was chosen; empty before.
  QString answer() const { return chosen_; }

 private:
  void addRow(QVBoxLayout* layout, const QString& format, const QString& title, const QString& line);
  QString chosen_;
};

}  // namespace tessaly
