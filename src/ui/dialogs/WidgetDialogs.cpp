/*
 * Runs each dialog as a coroutine: a method creates it under parent_, waits in awaitDialog() while
 * the event loop goes on, then reads the answer and returns it. The widget may be destroyed during
 * the wait, so every method holds a QPointer and checks it before touching the dialog again.
 * awaitDialog() has by then scheduled the deletion, so answers are read straight away, with no
 * further wait in between. Dismissing a dialog is a normal result: an empty optional, a cancel
 * answer, false or an outcome with no path.
 */
#include "ui/dialogs/WidgetDialogs.h"
#include "ui/shell/DialogFrame.h"

#include <QCoroSignal>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include "app/io/AtomicFileQt.h"
#include "ui/dialogs/ExportFormatDialog.h"
#include "ui/dialogs/StemPickerDialog.h"
#include "ui/dialogs/TonegraphOptionsDialog.h"
#include "ui/dialogs/UploadDialogs.h"
#include "ui/shell/UiText.h"

namespace tessaly {

QCoro::Task<bool> awaitDialog(QDialog* dialog) {
  // The dialog must outlive its closing, because callers read the answer from its widgets
  // afterwards.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  QPointer<QDialog> guard(dialog);
  // open() shows the dialog window-modal and returns at once; exec() would instead run a nested
  // event loop.
  dialog->open();
  const int result = co_await qCoro(dialog, &QDialog::finished);
  // deleteLater() waits for the event loop, so the caller, resumed by the co_return below, can
  // still read the dialog. Deleting it here would leave the caller with a null guard and no
  // answer.
  if (guard) guard->deleteLater();
  co_return result == QDialog::Accepted;
}

QCoro::Task<std::optional<PickedFile>> WidgetDialogs::openAudioFile() {
  auto* dialog = new QFileDialog(parent_, QStringLiteral("Open Audio"));
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setNameFilters({QStringLiteral("Audio (*.wav *.flac *.mp3 *.ogg *.opus *.aif *.aiff)"),
                          QStringLiteral("Any file (*)")});
  QPointer<QFileDialog> guard(dialog);
  const bool accepted = co_await awaitDialog(dialog);
  // A cancelled dialog, a destroyed one and an empty selection all count as no file picked.
  if (!accepted || !guard || guard->selectedFiles().isEmpty()) co_return std::nullopt;
  const QString path = guard->selectedFiles().front();
  // Only the name and the path are passed on, e.g. "take.wav" and "/music/take.wav"; the file is
  // not opened here.
  co_return PickedFile{QFileInfo(path).fileName(), path, {}};
}

QCoro::Task<std::optional<UploadTypeAnswer>> WidgetDialogs::showUploadTypeDialog() {
  auto* dialog = new UploadTypeDialog(parent_);
  QPointer<UploadTypeDialog> guard(dialog);
  const bool accepted = co_await awaitDialog(dialog);
  // `accepted` is tested along with the guard because the dialog holds a preselected answer even
  // when the user cancels.
  if (!accepted || !guard) co_return std::nullopt;
  co_return guard->answer();
}

QCoro::Task<std::optional<QString>> WidgetDialogs::showAcousticProfileDialog() {
  auto* dialog = new AcousticProfileDialog(parent_);
  QPointer<AcousticProfileDialog> guard(dialog);
  const bool accepted = co_await awaitDialog(dialog);
  if (!accepted || !guard) co_return std::nullopt;
  co_return guard->answer();
}

QCoro::Task<std::optional<InstrumentsAnswer>> WidgetDialogs::showOptimizeMixDialog() {
  auto* dialog = new OptimizeMixDialog(parent_);
  QPointer<OptimizeMixDialog> guard(dialog);
  const bool accepted = co_await awaitDialog(dialog);
  if (!accepted || !guard) co_return std::nullopt;
  co_return guard->answer();
}

QCoro::Task<std::optional<QString>> WidgetDialogs::showImportedTrackDialog() {
  auto* dialog = new ImportedTrackDialog(parent_);
  QPointer<ImportedTrackDialog> guard(dialog);
  const bool accepted = co_await awaitDialog(dialog);
  if (!accepted || !guard) co_return std::nullopt;
  co_return guard->answer();
}

// Standard buttons are added one by one so that their pointers are at hand for the default and the
// Escape button.
QMessageBox* makeUnsavedWorkBox(const QString& title, const QString& text, QWidget* parent) {
  auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
  QPushButton* save = box->addButton(QMessageBox::Save);
  box->addButton(QMessageBox::Discard);
  QPushButton* cancel = box->addButton(QMessageBox::Cancel);
  box->setDefaultButton(save);
  box->setEscapeButton(cancel);
  return box;
}

QCoro::Task<UnsavedWorkAnswer> WidgetDialogs::askUnsavedWork(QString title, QString text) {
  QMessageBox* box = makeUnsavedWorkBox(title, text, parent_);
  QPointer<QMessageBox> guard(box);
  // The result is ignored: a message box finishes with a code for its button, not with
  // QDialog::Accepted, so the clicked button is looked up instead.
  co_await awaitDialog(box);
  // Without a box or a clicked button the answer is cancel, the one that neither saves nor
  // discards the work.
  if (!guard || !guard->clickedButton()) co_return UnsavedWorkAnswer::cancel;
  switch (guard->standardButton(guard->clickedButton())) {
    case QMessageBox::Save:
      co_return UnsavedWorkAnswer::save;
    case QMessageBox::Discard:
      co_return UnsavedWorkAnswer::discard;
    default:
      co_return UnsavedWorkAnswer::cancel;
  }
}

QCoro::Task<bool> WidgetDialogs::confirm(QString title, QString text, QString cancelLabel,
                                         QString acceptLabel) {
  // Every confirmation here warns of something lost (a reset, a hidden
  // track, overwritten contours): Cancel is the default, Enter and Esc keep
  // things as they are.
  auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent_);
  // The box shows rich text, so title and text are escaped to appear literally. Escaping comes
  // before the line breaks are replaced, or the inserted tags would be escaped as well: "a<b", a
  // line break and "c" become "a&lt;b<br>c". Both values go into one arg() call, so a "%2" inside
  // the title is not taken for a placeholder.
  box->setTextFormat(Qt::RichText);
  // Line breaks in `text` separate its paragraphs.
  box->setText(QStringLiteral("<b>%1</b><br><br>%2")
                   .arg(title.toHtmlEscaped(), text.toHtmlEscaped().replace(QLatin1Char('\n'), "<br>")));
  box->setObjectName(QStringLiteral("confirmDialog"));
  frameDialog(box);
  QPushButton* cancel = box->addButton(uiText(cancelLabel), QMessageBox::RejectRole);
  QPushButton* accept = box->addButton(uiText(acceptLabel), QMessageBox::AcceptRole);
  // An auto-default button becomes the default when it gets the focus; without this, tabbing to it
  // would make Enter confirm.
  accept->setAutoDefault(false);
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  QPointer<QMessageBox> guard(box);
  co_await awaitDialog(box);
  // Only a click on the accept button itself gives true; Escape, closing and a destroyed box all
  // give false.
  co_return guard && guard->clickedButton() == accept;
}

// The parameters are taken by value so that they live in the coroutine until the user has picked a
// path; references could dangle by then.
QCoro::Task<Dialogs::SaveOutcome> WidgetDialogs::saveBytes(QString suggestedName, QString extension,
                                                           QString mimeType, QByteArray bytes) {
  auto* dialog = new QFileDialog(parent_, QStringLiteral("Save"));
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  // Completes a name typed without a suffix: with the extension "mid", "song" becomes "song.mid".
  dialog->setDefaultSuffix(extension);
  // The generic type adds a filter that shows all files beside those of `mimeType`.
  dialog->setMimeTypeFilters({mimeType, QStringLiteral("application/octet-stream")});
  dialog->selectFile(suggestedName + "." + extension);
  QPointer<QFileDialog> guard(dialog);
  const bool accepted = co_await awaitDialog(dialog);
  SaveOutcome outcome;
  // A cancelled save returns the outcome untouched, with neither path nor error set, so it differs
  // from a failed write, which sets the error.
  if (!accepted || !guard || guard->selectedFiles().isEmpty()) co_return outcome;
  const QString path = guard->selectedFiles().front();
  if (const Status written = writeFileAtomically(path, bytes); !written) {
    outcome.error = QString::fromStdString(written.error());
    co_return outcome;
  }
  // The path is filled in only after the write succeeded, so it also serves as the sign of
  // success.
  outcome.path = path;
  co_return outcome;
}

QCoro::Task<std::optional<PickedFile>> WidgetDialogs::openProjectFile() {
  auto* dialog = new QFileDialog(parent_, QStringLiteral("Open Tessaly Project"));
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setNameFilters({QStringLiteral("Tessaly project (*.tsp)"), QStringLiteral("Any file (*)")});
  QPointer<QFileDialog> guard(dialog);
  const bool accepted = co_await awaitDialog(dialog);
  if (!accepted || !guard || guard->selectedFiles().isEmpty()) co_return std::nullopt;
  const QString path = guard->selectedFiles().front();
  co_return PickedFile{QFileInfo(path).fileName(), path, {}};
}

// Only asks for a path and writes nothing. No default suffix is set here, so `suggestedFileName`
// should already carry one.
QCoro::Task<std::optional<QString>> WidgetDialogs::chooseSavePath(QString title, QString suggestedFileName) {
  auto* dialog = new QFileDialog(parent_, title);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->selectFile(suggestedFileName);
  QPointer<QFileDialog> guard(dialog);
  const bool accepted = co_await awaitDialog(dialog);
  if (!accepted || !guard || guard->selectedFiles().isEmpty()) co_return std::nullopt;
  co_return guard->selectedFiles().front();
}

QCoro::Task<std::optional<QString>> WidgetDialogs::showExportFormatDialog(QString rangeLine) {
  auto* dialog = new ExportFormatDialog(rangeLine, parent_);
  QPointer<ExportFormatDialog> guard(dialog);
  const bool accepted = co_await awaitDialog(dialog);
  // The row dialogs start with an empty id, so an accepted dialog without a chosen row also counts
  // as no answer.
  if (!accepted || !guard || guard->answer().isEmpty()) co_return std::nullopt;
  co_return guard->answer();
}

QCoro::Task<std::optional<QString>> WidgetDialogs::showAdvancedDownloadsDialog() {
  // The plain row dialog is enough here; the empty second argument leaves out the line under the
  // title.
  auto* dialog =
      new ExportRowsDialog(QStringLiteral("Advanced Downloads"), {}, advancedDownloadRows(), parent_);
  QPointer<ExportRowsDialog> guard(dialog);
  const bool accepted = co_await awaitDialog(dialog);
  if (!accepted || !guard || guard->answer().isEmpty()) co_return std::nullopt;
  co_return guard->answer();
}

QCoro::Task<std::optional<bool>> WidgetDialogs::showTonegraphOptions() {
  auto* dialog = new TonegraphOptionsDialog(parent_);
  QPointer<TonegraphOptionsDialog> guard(dialog);
  const bool accepted = co_await awaitDialog(dialog);
  if (!accepted || !guard) co_return std::nullopt;
  co_return guard->fullSong();
}

// With an empty `stems` the dialog has no row to tap, so it can only end in an empty result.
QCoro::Task<std::optional<QString>> WidgetDialogs::pickStem(QString title, QStringList stems) {
  auto* dialog = new StemPickerDialog(title, stems, parent_);
  QPointer<StemPickerDialog> guard(dialog);
  const bool accepted = co_await awaitDialog(dialog);
  if (!accepted || !guard || guard->answer().isEmpty()) co_return std::nullopt;
  co_return guard->answer();
}

}  // namespace tessaly
