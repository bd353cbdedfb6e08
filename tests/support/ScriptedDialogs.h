#pragma once
// Dialog answers scripted by a test; records what was asked.

#include <QStringList>

#include "app/workspace/Dialogs.h"

namespace tessaly::test {

// GCC 12 moves from a data member named in `co_return`, which would empty
// the scripted answer after its first use: every answer is returned as a copy.
template <class T>
T copyOf(const T& value) {
  return value;
}

class ScriptedDialogs : public Dialogs {
 public:
  std::optional<PickedFile> file;
  std::optional<UploadTypeAnswer> uploadType;
  std::optional<QString> profile = QStringLiteral("standard");
  std::optional<InstrumentsAnswer> instruments = InstrumentsAnswer{};
  std::optional<QString> importedType = QStringLiteral("vocals");
  bool confirmAnswer = true;
  SaveOutcome saveAnswer;

  QStringList asked;    // the dialogs shown, in order
  QStringList offered;  // suggested name, extension and type of the last save
  QByteArray savedBytes;

  QCoro::Task<std::optional<PickedFile>> openAudioFile() override {
    asked << "open";
    co_return copyOf(file);
  }
  QCoro::Task<std::optional<UploadTypeAnswer>> showUploadTypeDialog() override {
    asked << "Audio Upload Type";
    co_return copyOf(uploadType);
  }
  QCoro::Task<std::optional<QString>> showAcousticProfileDialog() override {
    asked << "Select Acoustic Profile";
    co_return copyOf(profile);
  }
  QCoro::Task<std::optional<InstrumentsAnswer>> showOptimizeMixDialog() override {
    asked << "OPTIMIZE EXTRACTION";
    co_return copyOf(instruments);
  }
  QCoro::Task<std::optional<QString>> showImportedTrackDialog() override {
    asked << "Identify Imported Track";
    co_return copyOf(importedType);
  }
  UnsavedWorkAnswer unsavedWorkAnswer = UnsavedWorkAnswer::cancel;
  QCoro::Task<UnsavedWorkAnswer> askUnsavedWork(QString title, QString text) override {
    asked << title;
    confirmText = text;
    co_return copyOf(unsavedWorkAnswer);
  }
  QCoro::Task<bool> confirm(QString title, QString text, QString, QString) override {
    asked << title;
    confirmText = text;
    co_return copyOf(confirmAnswer);
  }
  QCoro::Task<SaveOutcome> saveBytes(QString suggestedName, QString extension, QString mimeType,
                                     QByteArray bytes) override {
    offered = {suggestedName, extension, mimeType};
    savedBytes = bytes;
    co_return copyOf(saveAnswer);
  }
  QCoro::Task<std::optional<PickedFile>> openProjectFile() override {
    asked << "open project";
    co_return copyOf(projectFile);
  }
  QCoro::Task<std::optional<QString>> chooseSavePath(QString title, QString suggestedFileName) override {
    asked << title;
    suggestedSaveName = suggestedFileName;
    co_return copyOf(savePath);
  }
  QCoro::Task<std::optional<QString>> showExportFormatDialog(QString rangeLine) override {
    asked << "Export Format";
    exportRangeLine = rangeLine;
    co_return copyOf(exportFormat);
  }
  // The answer of showAdvancedDownloadsDialog (a row id).
  std::optional<QString> downloadsRow;
  QCoro::Task<std::optional<QString>> showAdvancedDownloadsDialog() override {
    asked << "Advanced Downloads";
    co_return copyOf(downloadsRow);
  }
  // The answer of showTonegraphOptions (true: the whole song).
  std::optional<bool> tonegraphFullSong;
  QCoro::Task<std::optional<bool>> showTonegraphOptions() override {
    asked << "Export Tonegraph";
    co_return copyOf(tonegraphFullSong);
  }
  // The answer of pickStem; `stemChoices` records the keys offered.
  std::optional<QString> pickedStem;
  QStringList stemChoices;
  QCoro::Task<std::optional<QString>> pickStem(QString title, QStringList stems) override {
    asked << title;
    stemChoices = stems;
    co_return copyOf(pickedStem);
  }
  QString confirmText;
  std::optional<PickedFile> projectFile;
  std::optional<QString> savePath;  // the answer of chooseSavePath
  QString suggestedSaveName;
  std::optional<QString> exportFormat;
  QString exportRangeLine;  // the range line of the last "Export Format"
};

}  // namespace tessaly::test
