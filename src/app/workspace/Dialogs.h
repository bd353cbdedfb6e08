#pragma once
// The dialogs and file pickers that flows need, behind one interface: the
// widget layer implements it with real windows, tests script the answers.
// UI thread only.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

#include <qcoro/qcorotask.h>

namespace tessaly {

// A file the user picked: its name, its path (when it has one) and its bytes
// (when the picker delivered them).
struct PickedFile {
  QString name;
  QString path;
  QByteArray bytes;
};

// "Audio Upload Type": "mix" or "stem", and the stem key chosen for a stem.
struct UploadTypeAnswer {
  QString type;
  QString stem;
};

// "OPTIMIZE EXTRACTION": which instruments the mix contains.
struct InstrumentsAnswer {
  bool vocals = true;
  bool guitar = true;
};

// What to do with unsaved work before it would be closed.
enum class UnsavedWorkAnswer { save, discard, cancel };

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // The open-file dialog for one file of any type; nothing when cancelled.
  virtual QCoro::Task<std::optional<PickedFile>> openAudioFile() = 0;
  virtual QCoro::Task<std::optional<UploadTypeAnswer>> showUploadTypeDialog() = 0;
  // "standard" or "classical".
  virtual QCoro::Task<std::optional<QString>> showAcousticProfileDialog() = 0;
  virtual QCoro::Task<std::optional<InstrumentsAnswer>> showOptimizeMixDialog() = 0;
  // "Identify Imported Track": a stem key.
  virtual QCoro::Task<std::optional<QString>> showImportedTrackDialog() = 0;
  // Asks whether to save unsaved work first: "Save" (the default button),
  // "Discard" or "Cancel" (also Escape and closing the dialog).
  virtual QCoro::Task<UnsavedWorkAnswer> askUnsavedWork(QString title, QString text) = 0;
  // A warning-style confirmation; true only for `acceptLabel`.
  virtual QCoro::Task<bool> confirm(QString title, QString text, QString cancelLabel,
                                    QString acceptLabel) = 0;

  // Offers to save `bytes` under a user-chosen path, suggesting
  // `suggestedName` + "." + `extension`. Answers the path written, or nothing
  // when the user cancelled. A failure to write is an error text.
  struct SaveOutcome {
    std::optional<QString> path;  // set when saved
    QString error;                // set when writing failed
  };
  virtual QCoro::Task<SaveOutcome> saveBytes(QString suggestedName, QString extension, QString mimeType,
                                             QByteArray bytes) = 0;

  // The open-file dialog for a project archive; nothing when cancelled. Any
  // file may be picked: the caller checks the extension.
  virtual QCoro::Task<std::optional<PickedFile>> openProjectFile() = 0;
  // A file-save dialog titled `title` that only chooses a path (the caller
  // writes the file), suggesting `suggestedFileName`; nothing when cancelled.
  virtual QCoro::Task<std::optional<QString>> chooseSavePath(QString title, QString suggestedFileName) = 0;
  // "Export Format": "wav", "flac" or "mp3"; nothing when cancelled.
  // `rangeLine`, when not empty, says which part of the song is exported.
  virtual QCoro::Task<std::optional<QString>> showExportFormatDialog(QString rangeLine) = 0;
  // "Advanced Downloads": the chosen row's id ("master", "synth", "dossier",
  // "tonegraph", "marked_stem" or "midi"); nothing when cancelled.
  virtual QCoro::Task<std::optional<QString>> showAdvancedDownloadsDialog() = 0;
  // A list of stem keys titled `title` ("Select Track for Scorecard"): the
  // key tapped, or nothing when dismissed.
  virtual QCoro::Task<std::optional<QString>> pickStem(QString title, QStringList stems) = 0;
};

}  // namespace tessaly
