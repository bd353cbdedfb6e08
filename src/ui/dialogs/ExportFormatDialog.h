#pragma once
// "Export Format": one row per master format (WAV, FLAC, MP3), each with an
// icon, a title and a line, between dividers, and a "Cancel" button. A tap on
// a row accepts the dialog with that format. A trimmed export names its range
// in a line under the title. UI thread only.

#include <QDialog>
#include <QString>

class QVBoxLayout;

namespace tessaly {

class ExportFormatDialog : public QDialog {
  Q_OBJECT
 public:
  // `rangeLine`: e.g. "Exports 0:12.5 – 0:41.0 (trimmed)"; empty for the
  // whole song (then no line is shown).
  explicit ExportFormatDialog(const QString& rangeLine = {}, QWidget* parent = nullptr);
  // "wav", "flac" or "mp3" once a row was chosen; empty before.
  QString answer() const { return chosen_; }

 private:
  void addRow(QVBoxLayout* layout, const QString& format, const QString& title, const QString& line);
  QString chosen_;
};

}  // namespace tessaly
