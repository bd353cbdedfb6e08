/*
 * Opens the load-flow and confirmation dialogs for real and answers them with clicks, keys or
 * direct calls. Each test starts the question as a coroutine, waits until its dialog is visible
 * under the parent window, acts on it, and only then waits for the answer. That order matters:
 * waiting for the answer first would block, since nobody would have pressed a button yet.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoroTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "ui/dialogs/UploadDialogs.h"
#include "ui/dialogs/WidgetDialogs.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;

// Gives the visible dialog of type D under the parent, or null after about half a second (100
// tries of 5 ms). Each sleep runs the event loop, which lets the dialog come up.
template <class D>
D* shownDialog(QWidget& parent) {
  for (int i = 0; i < 100; ++i) {
    if (auto* d = parent.findChild<D*>(); d && d->isVisible()) return d;
    QCoro::waitFor(QCoro::sleepFor(5ms));
  }
  return nullptr;
}

TEST(UploadDialogs, TheUploadTypeDialogAnswersWhatWasChosen) {
  QWidget window;
  window.show();
  WidgetDialogs dialogs(&window);

  auto asking = dialogs.showUploadTypeDialog();
  auto* dialog = shownDialog<UploadTypeDialog>(window);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "Audio Upload Type");
  EXPECT_EQ(dialog->stemChoice()->currentText(), "VOCALS");
  EXPECT_EQ(dialog->stemChoice()->count(), 7 + 11 + 1);
  dialog->chooseSingleStem(true);
  // The entry is found by its item data, not by the text shown, and the answer below carries the
  // same lower-case key.
  dialog->stemChoice()->setCurrentIndex(dialog->stemChoice()->findData("bass"));
  QTest::mouseClick(dialog->proceedButton(), Qt::LeftButton);
  const auto answer = QCoro::waitFor(asking);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->type, "stem");
  EXPECT_EQ(answer->stem, "bass");

  auto cancelled = dialogs.showUploadTypeDialog();
  auto* second = shownDialog<UploadTypeDialog>(window);
  ASSERT_NE(second, nullptr);
  second->reject();
  // Rejecting the dialog gives an empty answer, not a default choice.
  EXPECT_FALSE(QCoro::waitFor(cancelled).has_value());
}

TEST(UploadDialogs, UntickedInstrumentsAreReported) {
  QWidget window;
  window.show();
  WidgetDialogs dialogs(&window);
  auto asking = dialogs.showOptimizeMixDialog();
  auto* dialog = shownDialog<OptimizeMixDialog>(window);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->vocalsBox()->isChecked());
  EXPECT_TRUE(dialog->guitarBox()->isChecked());
  // Both boxes start ticked, so unticking one shows that the answer follows the boxes and not
  // their initial state.
  dialog->guitarBox()->setChecked(false);
  dialog->accept();
  const auto answer = QCoro::waitFor(asking);
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->vocals);
  EXPECT_FALSE(answer->guitar);
}

TEST(UploadDialogs, TheUnsavedWorkQuestionSavesOnEnterAndCancelsOnEscape) {
  QWidget window;
  window.show();
  WidgetDialogs dialogs(&window);
  const struct {
    int key;  // 0: click Discard
    UnsavedWorkAnswer answer;
  } cases[] = {{Qt::Key_Return, UnsavedWorkAnswer::save},
               {Qt::Key_Escape, UnsavedWorkAnswer::cancel},
               {0, UnsavedWorkAnswer::discard}};
  for (const auto& c : cases) {
    auto asking = dialogs.askUnsavedWork("Save Before Logging Out?", "Unsaved edits.");
    QMessageBox* box = nullptr;
    for (int i = 0; i < 400 && !box; ++i) {
      // Looks through all message boxes and takes a visible one, because a hidden box from an
      // earlier round may still be a child of the window.
      for (QMessageBox* shown : window.findChildren<QMessageBox*>())
        if (shown->isVisible()) box = shown;
      if (!box) QCoro::waitFor(QCoro::sleepFor(5ms));
    }
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Save));
    EXPECT_EQ(box->escapeButton(), box->button(QMessageBox::Cancel));
    // Key 0 stands for the Discard case, which is answered with the mouse because neither Enter
    // nor Escape leads to it.
    if (c.key)
      QTest::keyClick(box, static_cast<Qt::Key>(c.key));
    else
      QTest::mouseClick(box->button(QMessageBox::Discard), Qt::LeftButton);
    EXPECT_EQ(QCoro::waitFor(asking), c.answer) << c.key;
  }
}

// Enter goes to the widget that has focus as the dialog opens; it must
// answer the load-flow dialogs with their affirmative button and must never
// confirm a destructive one.
template <class D>
void pressEnterIn(QWidget& window) {
  auto* dialog = shownDialog<D>(window);
  ASSERT_NE(dialog, nullptr);
  // Focus belongs to the active window, so the dialog is activated first. If no child has the
  // focus, the dialog itself gets the key.
  QApplication::setActiveWindow(dialog);
  QWidget* focused = dialog->focusWidget() ? dialog->focusWidget() : dialog;
  QTest::keyClick(focused, Qt::Key_Return);
}

TEST(UploadDialogs, EnterTakesTheAffirmativeButtonOfTheLoadFlow) {
  QWidget window;
  window.show();
  WidgetDialogs dialogs(&window);

  auto uploadType = dialogs.showUploadTypeDialog();
  pressEnterIn<UploadTypeDialog>(window);
  const auto type = QCoro::waitFor(uploadType);
  ASSERT_TRUE(type.has_value());
  EXPECT_EQ(type->type, "mix");

  auto profile = dialogs.showAcousticProfileDialog();
  pressEnterIn<AcousticProfileDialog>(window);
  // The fallback "cancelled" turns an empty answer into a plain mismatch, so a dismissed dialog
  // fails the check with a readable value.
  EXPECT_EQ(QCoro::waitFor(profile).value_or("cancelled"), "standard");

  auto optimize = dialogs.showOptimizeMixDialog();
  pressEnterIn<OptimizeMixDialog>(window);
  EXPECT_TRUE(QCoro::waitFor(optimize).has_value());

  auto imported = dialogs.showImportedTrackDialog();
  pressEnterIn<ImportedTrackDialog>(window);
  EXPECT_EQ(QCoro::waitFor(imported).value_or("cancelled"), "vocals");
}

// Here the affirmative button loses something, so Enter must come out as false, the same as
// pressing Cancel. Two different labels are tried so that the rule does not hang on one wording.
TEST(UploadDialogs, EnterNeverConfirmsADestructiveButton) {
  QWidget window;
  window.show();
  WidgetDialogs dialogs(&window);
  for (const char* destructive : {"Reset Workspace", "Hide Track"}) {
    SCOPED_TRACE(destructive);
    auto asking = dialogs.confirm("Sure?", "Something is lost.", "Cancel", destructive);
    pressEnterIn<QMessageBox>(window);
    EXPECT_FALSE(QCoro::waitFor(asking));
  }
}

}  // namespace
}  // namespace tessaly
