#pragma once
// Dialogs that offer a few exports as rows, each with an icon, a title and a
// line, between dividers, and a "Cancel" button: a tap on a row accepts the
// dialog with that row's id. "Export Format" (WAV, FLAC, MP3; a trimmed
// export names its range in a line under the title) and "Advanced
// Downloads" are two of them. UI thread only.

#include <QDialog>
#include <QString>
#include <vector>

class QVBoxLayout;

namespace tessaly {

struct ExportRow {
  QString id;  // what answer() gives when the row is chosen; also its object name
  QString title;
  QString line;
  bool enabled = true;
  QString disabledReason;  // the tooltip of a disabled row
};

class ExportRowsDialog : public QDialog {
  Q_OBJECT
 public:
  // `subtitle`: a line under the title in orange (empty: none).
  ExportRowsDialog(const QString& title, const QString& subtitle, const std::vector<ExportRow>& rows,
                   QWidget* parent = nullptr);
  // The chosen row's id once a row was chosen; empty before.
  QString answer() const { return chosen_; }

 private:
  void addRow(QVBoxLayout* layout, const ExportRow& row);
  QString chosen_;
};

class ExportFormatDialog : public ExportRowsDialog {
  Q_OBJECT
 public:
  // `rangeLine`: e.g. "Exports 0:12.5 – 0:41.0 (trimmed)"; empty for the
  // whole song (then no line is shown). Answers "wav", "flac" or "mp3".
  explicit ExportFormatDialog(const QString& rangeLine = {}, QWidget* parent = nullptr);
};

// The rows of "Advanced Downloads", in order; their ids are "master",
// "synth", "dossier", "tonegraph", "marked_stem" and "midi".
std::vector<ExportRow> advancedDownloadRows();

}  // namespace tessaly
