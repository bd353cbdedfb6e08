// The performance scorecard, the timeline colour key and the report stem
// prompt, opened from the workspace window's menu.
#include <gtest/gtest.h>

#include "MidiFileReader.h"
#include "OfflineWorkspace.h"
#include "ScriptedDialogs.h"

#include <QApplication>
#include <QCoroTask>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/backend/BackendService.h"
#include "core/inspection/IntonationText.h"
#include "ui/dialogs/StemPickerDialog.h"
#include "ui/dialogs/WidgetDialogs.h"
#include "ui/inspector/PerformanceScorecardDialog.h"
#include "ui/inspector/PitchColorKeyDialog.h"
#include "ui/shell/MessageBar.h"
#include "ui/workspace/TessalyDAW.h"

namespace tessaly {
namespace {

// The parse result is dereferenced at once, so a fixture has to be a JSON array that
// noteListFromJson accepts.
NoteList notes(const char* jsonArray) {
  return *noteListFromJson(Json::parse(jsonArray));
}

// The colours along the middle line of the stacked strip, left to right,
// each run once (anti-aliased edge pixels left out).
std::vector<QRgb> stripRuns(PerformanceScorecardDialog& dialog) {
  // The dialog has not been shown, so it is laid out here first; otherwise the strip would not
  // have its final size when grabbed.
  dialog.adjustSize();
  auto* strip = dialog.findChild<QWidget*>(QStringLiteral("stackedStrip"));
  // One fixed pixel format lets the samples compare exactly with the QRgb values the tests build
  // from the colour constants.
  const QImage image = strip->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  std::vector<QRgb> runs;
  const int y = image.height() / 2;
  for (int x = 6; x < image.width() - 6; ++x) {
    const QRgb pixel = image.pixel(x, y);
    if (runs.empty() || runs.back() != pixel) {
      // A new colour counts only if the pixel to its right repeats it. In teal, blend, amber,
      // amber the blend differs from its neighbour and is skipped, then the first amber starts a
      // run.
      if (x + 1 < image.width() && image.pixel(x + 1, y) != pixel) continue;  // a seam
      runs.push_back(pixel);
    }
  }
  return runs;
}

// The expected texts follow from four counted notes. The absolute errors give (12 + 5 + 40 + 30) /
// 4 = 21.75, shown as 21.8¢; the signed ones give (0 + 5 + 40 − 30) / 4 = 3.75, shown as +3.8¢.
// The contour −12, 12 cancels out in the signed figure but not in the absolute one.
TEST(PerformanceScorecardDialog, ShowsTheFiguresOfItsStem) {
  // e: 12 (contour), 5, 40, 30; s: 0, 5, 40, −30; one note on row 36 is not counted.
  PerformanceScorecardDialog dialog(notes(R"([
      {"actual_midi": 60, "contour": [-12, 12]},
      {"actual_midi": 62.05},
      {"actual_midi": 64.4},
      {"actual_midi": 66.7},
      {"actual_midi": 36.1}
  ])"),
                                    "lead_vocals_take_with_a_long_name", nullptr);
  ASSERT_FALSE(dialog.isEmptyForm());
  const QStringList texts = dialog.texts();
  EXPECT_TRUE(texts.contains("SCORECARD: LEAD_VOCALS_TAKE_WITH_A_LONG_NAME"));
  EXPECT_TRUE(texts.contains("Average Expressive Pitch (Standard Variance)"));  // E = 21.75
  EXPECT_TRUE(texts.contains("4"));
  EXPECT_TRUE(texts.contains("21.8¢"));
  EXPECT_TRUE(texts.contains("Tends Sharp (+3.8¢)"));
  // The 5 cent note is the precise one and the 12 cent note the acceptable one, so both bands read
  // one of four; 40 and 30 cents are off-pitch.
  EXPECT_TRUE(texts.contains("25.0% (1)"));  // precision and acceptable
  EXPECT_TRUE(texts.contains("50.0% (2)"));  // off-pitch
  EXPECT_EQ(stripRuns(dialog),
            (std::vector<QRgb>{QColor::fromRgba(kTealColor).rgba(), QColor::fromRgba(kAmberColor).rgba(),
                               QColor::fromRgba(kRedColor).rgba()}));
}

// A note with only a contour is scored like one with only a pitch: both count here, which makes
// 100.0% (2).
TEST(PerformanceScorecardDialog, AllInTuneGivesOneTealStripAndEmptyBars) {
  PerformanceScorecardDialog dialog(notes(R"([{"actual_midi": 60.02}, {"contour": [3, -5]}])"), "vocals",
                                    nullptr);
  const QStringList texts = dialog.texts();
  // The two bands without notes still print their figures, hence the count of two.
  EXPECT_EQ(texts.count("0.0% (0)"), 2);
  EXPECT_TRUE(texts.contains("100.0% (2)"));
  EXPECT_TRUE(texts.contains("Centered Pitch"));
  // An empty band takes no width in the strip, so a single run of teal remains.
  EXPECT_EQ(stripRuns(dialog), std::vector<QRgb>{QColor::fromRgba(kTealColor).rgba()});

  // 57.5 lies halfway between two semitones, so it is 50 cents off whichever way it is rounded,
  // and one such note is enough to give a verdict.
  PerformanceScorecardDialog single(notes(R"([{"actual_midi": 57.5}])"), "bass", nullptr);
  EXPECT_EQ(single.scorecard().noteCount, 1);
  EXPECT_TRUE(single.texts().contains("Highly Variable (Raw / Unrestrained Phrasing)"));
}

// Each note is left out for a different reason: it is deleted, it is an X-Ray line rather than a
// note, or it rounds to row 36. 35.8 reaches that row from below as 36.1 does from above in the
// first test, so the rounded row decides, not the raw pitch.
TEST(PerformanceScorecardDialog, NothingToScoreSaysSo) {
  PerformanceScorecardDialog dialog(notes(R"([
      {"actual_midi": 60, "isDeleted": true, "contour": [1]},
      {"actual_midi": 62, "type": "xray_line", "contour": [1]},
      {"actual_midi": 35.8, "contour": [1]}
  ])"),
                                    "vocals", nullptr);
  EXPECT_TRUE(dialog.isEmptyForm());
  // The whole list is compared, so the empty form may show neither figures nor the stem's name.
  EXPECT_EQ(dialog.texts(),
            (QStringList{"Performance Scorecard", "No note data available to score for this stem."}));
}

TEST(PitchColorKeyDialog, ListsEveryLegendRow) {
  PitchColorKeyDialog dialog(nullptr);
  // Comparing the full list fixes the order and number of the rows as well as their wording.
  EXPECT_EQ(dialog.legendTitles(),
            (QStringList{"Perfect Tuning (≤ 10¢)", "Moderate Variance (11-25¢)", "Poor Tuning (> 25¢)",
                         "Grey Notes", "Faded / Transparent", "* Asterisk / White Border"}));
}

// The real stem prompt: a row per stem in upper case; a tap answers its key,
// closing the dialog answers nothing.
TEST(StemPickerDialog, ATapAnswersItsStemAndClosingAnswersNothing) {
  QWidget host;
  host.show();
  WidgetDialogs dialogs(&host);
  // Both rounds share one host, so the second can trust findChild only because the first waits for
  // its picker to disappear.
  for (const bool tap : {true, false}) {
    // The task is kept and awaited only after the tap or the rejection. Waiting for it here would
    // never end, since nothing would have answered the picker yet.
    auto answer = dialogs.pickStem(QStringLiteral("Select Track for Scorecard"), {"vocals", "bass"});
    StemPickerDialog* picker = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (picker = host.findChild<StemPickerDialog*>()) != nullptr; }, 5000));
    EXPECT_EQ(picker->windowTitle(), "Select Track for Scorecard");
    // The button is found by the stem's key, which is also what the answer holds; the upper case
    // is for display only.
    auto* bass = picker->findChild<QPushButton*>(QStringLiteral("bass"));
    ASSERT_NE(bass, nullptr);
    EXPECT_EQ(bass->text(), "BASS");
    if (tap)
      QTest::mouseClick(bass, Qt::LeftButton);
    else
      picker->reject();
    EXPECT_EQ(QCoro::waitFor(std::move(answer)), tap ? std::optional<QString>("bass") : std::nullopt);
    // The picker may outlive its answer by a few events, so its removal is waited for separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.findChild<StemPickerDialog*>() == nullptr; }, 5000));
  }
}

// The window's scorecard flow with scripted stem answers.
class ScorecardFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::startOfflineEngine(engine));
    backend =
        std::make_unique<BackendService>(QUrl("http://127.0.0.1:9"), "anon", docs.filePath("session.json"));
    auto scripted = std::make_unique<test::ScriptedDialogs>();
    // The window takes ownership of the dialogs below. This plain pointer is kept to script
    // answers and read what was asked, and is valid only while the window lives.
    dialogs = scripted.get();
    window = std::make_unique<TessalyDAW>(
        *backend, WorkspaceServices{engine, [](const QString&, const QString&) {}, docs.path()},
        std::move(scripted));
    window->resize(1280, 800);
    window->show();
  }
  // The window was given a reference to the engine, so it is destroyed before the engine is shut
  // down.
  void TearDown() override {
    window.reset();
    engine.deinit();
  }
  // This is a reference into the window's live state: what a test writes here is what the next
  // menu action reads.
  TessalyDAWStateBase& s() { return window->state().base; }
  PerformanceScorecardDialog* openScorecard() { return window->findChild<PerformanceScorecardDialog*>(); }

  // The engine, the folder and the backend are declared before the window, so they are also
  // destroyed after it.
  audio::AudioEngine engine;
  QTemporaryDir docs;
  std::unique_ptr<BackendService> backend;
  test::ScriptedDialogs* dialogs = nullptr;
  std::unique_ptr<TessalyDAW> window;
};

TEST_F(ScorecardFlowTest, WithoutXrayDataOnlyAMessage) {
  // A missing contour and a null one both mean that the stem has no X-Ray data, even though its
  // notes have pitches.
  s().allStemsNotes.set("vocals", notes(R"([{"actual_midi": 60}, {"actual_midi": 62, "contour": null}])"));
  window->_handleMenuSelection("show_scorecard");
  EXPECT_TRUE(window->messageBar().isShowing());
  EXPECT_EQ(window->messageBar().text(), "No X-Ray data to analyze. Please process a stem with X-Ray first.");
  EXPECT_TRUE(dialogs->asked.isEmpty());
  EXPECT_EQ(openScorecard(), nullptr);
}

TEST_F(ScorecardFlowTest, OneStemOpensAtOnceSeveralAreAsked) {
  // The contour averages (20 + 40) / 2 = +30 cents, the figure expected in the dialog below.
  s().allStemsNotes.set("vocals", notes(R"([{"actual_midi": 60.3, "contour": [20, 40]}])"));
  s().allStemsNotes.set("drums", notes(R"([{"actual_midi": 38}])"));  // no X-Ray: not offered
  window->_handleMenuSelection("show_scorecard");
  ASSERT_TRUE(QTest::qWaitFor([&] { return openScorecard() != nullptr; }, 5000));
  EXPECT_TRUE(dialogs->asked.isEmpty());
  EXPECT_TRUE(openScorecard()->texts().contains("SCORECARD: VOCALS"));
  EXPECT_TRUE(openScorecard()->texts().contains("Tends Sharp (+30.0¢)"));
  // The first scorecard is removed so that the later lookups can find only a newly opened one.
  delete openScorecard();

  // An empty contour list still counts as X-Ray data, unlike a missing or null one, so bass
  // becomes the second stem on offer.
  s().allStemsNotes.set("bass", notes(R"([{"actual_midi": 40, "contour": []}])"));
  dialogs->pickedStem = std::nullopt;  // dismissed
  window->_handleMenuSelection("show_scorecard");
  // A dismissed prompt opens nothing that could be waited for, so the test waits for the question
  // itself.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs->asked.isEmpty(); }, 5000));
  EXPECT_EQ(dialogs->asked, QStringList{"Select Track for Scorecard"});
  EXPECT_EQ(dialogs->stemChoices, (QStringList{"vocals", "bass"}));
  // Pending events run first, so that a scorecard opened by mistake would be there for the next
  // check to find.
  QApplication::processEvents();
  EXPECT_EQ(openScorecard(), nullptr);

  dialogs->pickedStem = "bass";
  window->_handleMenuSelection("show_scorecard");
  ASSERT_TRUE(QTest::qWaitFor([&] { return openScorecard() != nullptr; }, 5000));
  EXPECT_TRUE(openScorecard()->texts().contains("SCORECARD: BASS"));
}

TEST_F(ScorecardFlowTest, StemPromptAnswersWithoutADialogForNoneOrOne) {
  EXPECT_EQ(QCoro::waitFor(window->_promptForReportStem({}, "Dossier")), std::nullopt);
  EXPECT_EQ(QCoro::waitFor(window->_promptForReportStem({"piano"}, "Dossier")), "piano");
  EXPECT_TRUE(dialogs->asked.isEmpty());
  dialogs->pickedStem = "guitar";
  EXPECT_EQ(QCoro::waitFor(window->_promptForReportStem({"piano", "guitar"}, "Dossier")), "guitar");
  EXPECT_EQ(dialogs->asked, QStringList{"Select Track for Dossier"});
  // An answer that is not among the offered stems is treated like a dismissal.
  dialogs->pickedStem = "not offered";
  EXPECT_EQ(QCoro::waitFor(window->_promptForReportStem({"piano", "guitar"}, "Dossier")), std::nullopt);
}

TEST_F(ScorecardFlowTest, ColourKeyOpensFromTheMenuEvenWhileBusy) {
  // A running render does not block the colour key, and the dialog is there as soon as the menu
  // call returns, without waiting for events.
  window->state().update([&] { s().isRendering = true; });
  window->_handleMenuSelection("show_color_key");
  auto* key = window->findChild<PitchColorKeyDialog*>();
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(key->isVisible());
}

TEST_F(ScorecardFlowTest, AdvancedDownloadsRoutesItsRows) {
  dialogs->downloadsRow = "midi";
  window->_handleMenuSelection("downloads");  // nothing analysed, no task: nothing to export
  // The refusal comes before the downloads dialog is asked for, although a row is already
  // scripted.
  EXPECT_EQ(window->messageBar().text(), "No active project to export.");
  EXPECT_TRUE(dialogs->asked.isEmpty());

  s().taskId = "task-1";
  s().originalFileName = "take.wav";
  s().allStemsNotes.set("vocals", notes(R"([{"start_time": 0.5, "end_time": 1.0, "actual_midi": 60.2,
                                             "contour": [0, 30]}])"));
  s().allStemsNotes.set("drums", notes(R"([{"start_time": 0.0, "end_time": 0.1, "actual_midi": 36}])"));
  dialogs->saveAnswer.path = QStringLiteral("/chosen/take_notes.mid");
  window->_handleMenuSelection("downloads");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs->offered.isEmpty(); }, 10000));
  EXPECT_EQ(dialogs->asked, QStringList{"Advanced Downloads"});
  // The suggested name is the original file name without its extension plus "_notes": take.wav
  // becomes take_notes.
  EXPECT_EQ(dialogs->offered, (QStringList{"take_notes", "mid", "audio/midi"}));
  const QByteArray& bytes = dialogs->savedBytes;
  const auto file = test::readMidiFile(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  // Two stems give three tracks, because the stems start at index 1.
  ASSERT_EQ(file.tracks.size(), 3u);
  EXPECT_EQ(file.tracks[1].name, "vocals");
  // Channels count from 0 here, so 9 is the General MIDI percussion channel, usually written as
  // 10.
  EXPECT_EQ(test::soundingNotes(file.tracks[2]).at(0).channel, 9);  // drums
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return window->messageBar().text() == "MIDI file saved successfully."; }, 5000));
  EXPECT_FALSE(s().isExporting);

  // The earlier question is cleared so that the size checked below counts this run alone.
  dialogs->asked.clear();
  dialogs->downloadsRow = "master";  // the master export asks for its format (answered: cancelled)
  window->_handleMenuSelection("downloads");
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs->asked.size() == 2; }, 5000));
  EXPECT_EQ(dialogs->asked, (QStringList{"Advanced Downloads", "Export Format"}));
}

}  // namespace
}  // namespace tessaly
