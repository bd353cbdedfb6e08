#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QTest>

#include "ui/dialogs/UploadDialogs.h"
#include "ui/dialogs/WidgetDialogs.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;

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
  dialog->guitarBox()->setChecked(false);
  dialog->accept();
  const auto answer = QCoro::waitFor(asking);
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->vocals);
  EXPECT_FALSE(answer->guitar);
}

}  // namespace
}  // namespace tessaly
