#pragma once
// The real windows behind the Dialogs interface: file pickers and the upload
// dialogs. Each is window-modal to `parent` and awaited without a nested event
// loop. UI thread only.

#include <QPointer>
#include <QWidget>

#include "app/workspace/Dialogs.h"

class QDialog;
class QMessageBox;

namespace tessaly {

class WidgetDialogs : public Dialogs {
 public:
  explicit WidgetDialogs(QWidget* parent) : parent_(parent) {}

  QCoro::Task<std::optional<PickedFile>> openAudioFile() override;
  QCoro::Task<std::optional<UploadTypeAnswer>> showUploadTypeDialog() override;
  QCoro::Task<std::optional<QString>> showAcousticProfileDialog() override;
  QCoro::Task<std::optional<InstrumentsAnswer>> showOptimizeMixDialog() override;
  QCoro::Task<std::optional<QString>> showImportedTrackDialog() override;
  QCoro::Task<UnsavedWorkAnswer> askUnsavedWork(QString title, QString text) override;
  QCoro::Task<bool> confirm(QString title, QString text, QString cancelLabel, QString acceptLabel) override;
  QCoro::Task<SaveOutcome> saveBytes(QString suggestedName, QString extension, QString mimeType,
                                     QByteArray bytes) override;
  QCoro::Task<std::optional<PickedFile>> openProjectFile() override;
  QCoro::Task<std::optional<QString>> chooseSavePath(QString title, QString suggestedFileName) override;
  QCoro::Task<std::optional<QString>> showExportFormatDialog(QString rangeLine) override;
  QCoro::Task<std::optional<QString>> showAdvancedDownloadsDialog() override;
  QCoro::Task<std::optional<QString>> pickStem(QString title, QStringList stems) override;

 private:
  QPointer<QWidget> parent_;
};

// The unsaved-work question: "Save" is the default button, "Cancel" answers
// Escape. Not yet shown.
QMessageBox* makeUnsavedWorkBox(const QString& title, const QString& text, QWidget* parent);

// Opens `dialog` and waits until it closes; true when it was accepted. The
// dialog is deleted later.
QCoro::Task<bool> awaitDialog(QDialog* dialog);

}  // namespace tessaly
