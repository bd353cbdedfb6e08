#pragma once
// The workstation's questions answered from the command line: the upload
// type, profile and instruments of an analysis, and "save" dialogs that stage
// the file among the job's outputs. Nothing here opens a window. Main thread.

#include <QStringList>

#include "app/workspace/Dialogs.h"
#include "cli/StagedOutputs.h"
#include "core/persistence/ProjectNames.h"

namespace tessaly::cli {

class CliDialogs : public Dialogs {
 public:
  // `stem` empty: uploads are mixes; `wantedStems` empty: every instrument.
  CliDialogs(StagedOutputs& outputs, QString stem, QStringList wantedStems)
      : outputs_(outputs), stem_(std::move(stem)), wantedStems_(std::move(wantedStems)) {}

  // The last file a flow saved (its final path), when one did.
  const std::optional<QString>& savedPath() const { return savedPath_; }

  QCoro::Task<std::optional<PickedFile>> openAudioFile() override { co_return std::nullopt; }
  QCoro::Task<std::optional<UploadTypeAnswer>> showUploadTypeDialog() override {
    co_return stem_.isEmpty() ? UploadTypeAnswer{"mix", {}} : UploadTypeAnswer{"stem", stem_};
  }
  QCoro::Task<std::optional<QString>> showAcousticProfileDialog() override {
    co_return QStringLiteral("standard");
  }
  QCoro::Task<std::optional<InstrumentsAnswer>> showOptimizeMixDialog() override {
    const bool all = wantedStems_.isEmpty();
    co_return InstrumentsAnswer{all || wantedStems_.contains("vocals"),
                                all || wantedStems_.contains("guitar")};
  }
  QCoro::Task<std::optional<QString>> showImportedTrackDialog() override { co_return std::nullopt; }
  QCoro::Task<UnsavedWorkAnswer> askUnsavedWork(QString, QString) override {
    co_return UnsavedWorkAnswer::discard;
  }
  QCoro::Task<bool> confirm(QString, QString, QString, QString) override { co_return false; }
  QCoro::Task<SaveOutcome> saveBytes(QString suggestedName, QString extension, QString,
                                     QByteArray bytes) override {
    const auto staged = outputs_.stage(safeFileName(suggestedName + "." + extension), bytes);
    if (!staged) co_return SaveOutcome{std::nullopt, QString::fromStdString(staged.error())};
    savedPath_ = *staged;
    co_return SaveOutcome{*staged, {}};
  }
  QCoro::Task<std::optional<PickedFile>> openProjectFile() override { co_return std::nullopt; }
  QCoro::Task<std::optional<QString>> chooseSavePath(QString, QString) override { co_return std::nullopt; }
  QCoro::Task<std::optional<QString>> showExportFormatDialog(QString) override { co_return std::nullopt; }
  QCoro::Task<std::optional<QString>> showAdvancedDownloadsDialog() override { co_return std::nullopt; }
  QCoro::Task<std::optional<bool>> showTonegraphOptions() override { co_return std::nullopt; }
  QCoro::Task<std::optional<QString>> pickStem(QString, QStringList) override { co_return std::nullopt; }

 private:
  // A suggested name comes from the session (the original file's name in an
  // archive, say): only its last component is used, never a path.
  static QString safeFileName(const QString& suggested) {
    if (!unsafeEntryNameReason(suggested.toStdString())) return suggested;
    const QString last = suggested.section('/', -1).section('\\', -1);
    return unsafeEntryNameReason(last.toStdString()) || last.startsWith('.')
               ? QStringLiteral("tessaly_export")
               : last;
  }

  StagedOutputs& outputs_;
  QString stem_;
  QStringList wantedStems_;
  std::optional<QString> savedPath_;
};

}  // namespace tessaly::cli
