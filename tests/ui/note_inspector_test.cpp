/*
 * Checks what the note inspector shows for a note and when its edits reach the workspace. A test
 * stores a note from JSON, opens the sheet on index 0, works its controls or calls its methods,
 * and then compares the stored note, the undo stack and the dirty stems. Edits live in the sheet
 * until a save, which writes them behind one undo snapshot; a revert discards them and clears the
 * stored pitch shifts instead. The sheet is destroyed through the event loop, so closed() has to
 * succeed before the next one is opened, and the raw sheet pointer must not be used after it.
 */
#include <gtest/gtest.h>

#include "OfflineWorkspace.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "app/workspace/TessalyDAWState.h"
#include "ui/inspector/NoteInspector.h"

namespace tessaly {
namespace {

// A window-sized host with the "vocals" stem active; each test stores the
// notes it needs and opens the inspector on the first.
class NoteInspectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::startOfflineEngine(engine));
    workspace = test::quietWorkspace(engine, docs.path());
    s().activeStem = "vocals";
    host = std::make_unique<QWidget>();
    // The test that clicks outside the sheet counts on this size: its point (450, 20) is halfway
    // across and close to the top edge.
    host->resize(900, 700);
    host->show();
  }
  void TearDown() override {
    // A test may end with its sheet still open, so the host goes before the workspace that the
    // sheet was given.
    host.reset();
    workspace.reset();
    engine.deinit();
  }
  TessalyDAWStateBase& s() { return workspace->base; }
  // Looks the note up again on each call, so it follows saves, undos and replaced lists. Don't
  // hold the reference across any of these.
  const NoteRecord& stored() { return s().rawNotes()[0]; }

  // Writes the same note as current and as baseline, straight into the state and without a
  // snapshot. The undo stack therefore holds only what the sheet itself pushes.
  NoteInspector* open(const char* noteJson) {
    s().allStemsNotes.set("vocals", NoteList{NoteRecord(Json::parse(noteJson))});
    s().cleanNotesBaseline.set("vocals", NoteList{NoteRecord(Json::parse(noteJson))});
    inspector = NoteInspector::show(host.get(), *workspace, 0);
    return inspector;
  }
  // The sheet closes and goes away.
  bool closed() {
    // Runs the event loop until the QPointer clears itself on the sheet's destruction, or gives up
    // with false after five seconds.
    return QTest::qWaitFor([&] { return inspector.isNull(); }, 5000);
  }
  // A hidden label reads as an empty string, so "" in the expected values also covers a line that
  // is not shown.
  static QString text(QLabel* label) {
    return label->isVisibleTo(label->window()) ? label->text() : QString();
  }

  audio::AudioEngine engine;
  QTemporaryDir docs;
  std::unique_ptr<TessalyDAWState> workspace;
  std::unique_ptr<QWidget> host;
  QPointer<NoteInspector> inspector;
};

// The average drift is the mean of absolute values: 10, -30 and 20 give 60 / 3 = 20.0, where a
// signed mean would give 0. A null contour reads as processing, an empty one shows no line. A
// verdict needs is_analyzed, and the probability 0.85 falls between the two verdicts and shows
// neither.
TEST_F(NoteInspectorTest, HeaderShowsDriftXrayLineAndVerdictByNote) {
  // The heading includes the semitone shift, so 69 with -2 reads G4, while the drift is the
  // distance of the sung pitch from its nearest semitone: 60.37 gives +37.0¢. A note without
  // actual_midi is treated as 60.
  const struct {
    const char* note;
    bool xrayVisible;
    const char* heading;
    const char* drift;
    const char* xrayLine;
    const char* verdict;
  } cases[] = {
      {R"({"actual_midi": 60.37})", false, "C4", "+37.0¢", "X-Ray not enabled", ""},
      {R"({"actual_midi": 60.37, "contour": null})", true, "C4", "+37.0¢", "X-Ray: processing...", ""},
      {R"({"actual_midi": 69.02, "contour": []})", true, "A4", "+2.0¢", "", ""},
      {R"({"actual_midi": 69, "semitone_shift": -2, "contour": [10, -30, 20],
           "forensics": {"is_analyzed": true, "tuning_probability": 0.95}})",
       true, "G4", "+0.0¢", "X-Ray avg drift: 20.0¢", "Mechanical Tuning Detected"},
      {R"({"contour": [1, -1], "forensics": {"is_analyzed": true, "tuning_probability": 0.1}})", true, "C4",
       "+0.0¢", "X-Ray avg drift: 1.0¢", "Natural Human Wobble"},
      {R"({"contour": [1, -1], "forensics": {"is_analyzed": false, "tuning_probability": 0.95}})", true, "C4",
       "+0.0¢", "X-Ray avg drift: 1.0¢", ""},
      {R"({"contour": [1, -1], "forensics": {"is_analyzed": true, "tuning_probability": 0.85}})", true, "C4",
       "+0.0¢", "X-Ray avg drift: 1.0¢", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    s().xrayVisible = c.xrayVisible;
    NoteInspector* sheet = open(c.note);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->heading()->text(), c.heading);
    EXPECT_EQ(sheet->driftLabel()->text(), c.drift);
    EXPECT_EQ(text(sheet->xrayLine()), c.xrayLine);
    EXPECT_EQ(text(sheet->verdictLine()), c.verdict);
    // Each round must be rid of its sheet before open() stores the next note and points the
    // QPointer at a new one.
    sheet->cancel();
    ASSERT_TRUE(closed());
  }
}

TEST_F(NoteInspectorTest, EnterSavesAllSixValuesAfterOneSnapshot) {
  NoteInspector* sheet = open(R"({"start_time": 1.0, "end_time": 2.0, "actual_midi": 60.37,
                                  "semitone_shift": 0, "isMuted": false})");
  EXPECT_FALSE(sheet->revertButton()->isVisibleTo(sheet));  // no pitch edits
  QTest::mouseClick(sheet->snapButton(), Qt::LeftButton);
  // The note sits 37 cents above C4, so the snap proposes -37 to bring it to exactly 60.
  EXPECT_EQ(sheet->centsSlider()->value(), -37);
  EXPECT_EQ(sheet->centsComparison()->text(), "Original: 0¢  |  New: -37¢");
  EXPECT_FALSE(sheet->revertButton()->isVisibleTo(sheet));  // still nothing stored to revert
  // The sliders count in percent and the note stores factors: 150 becomes 1.5, 50 becomes 0.5, and
  // a drift of 0 is worded as "Flattened".
  sheet->vibratoSlider()->setValue(150);
  sheet->driftSlider()->setValue(0);
  sheet->timeSlider()->setValue(50);
  EXPECT_EQ(sheet->vibratoReadout()->text(), "150%");
  EXPECT_EQ(sheet->driftReadout()->text(), "Flattened");
  EXPECT_EQ(sheet->timeReadout()->text(), "50%");
  QTest::mouseClick(sheet->muteButton(), Qt::LeftButton);
  EXPECT_EQ(sheet->muteButton()->toolTip(), "Unmute");
  QTest::mouseClick(sheet->muteButton(), Qt::LeftButton);  // twice: not muted
  QTest::mouseClick(sheet->deleteButton(), Qt::LeftButton);
  EXPECT_EQ(sheet->deleteButton()->toolTip(), "Restore");
  EXPECT_TRUE(s().undoStack.empty());  // nothing written yet
  // Still the five keys the note was opened with; a save would have added more.
  EXPECT_EQ(stored().json().size(), 5u);

  // Enter reaches the sheet from whichever of its controls has the focus.
  QSignalSpy changed(workspace.get(), &TessalyDAWState::changed);
  QTest::keyClick(sheet->timeSlider(), Qt::Key_Return);
  ASSERT_TRUE(closed());
  // All six fields share one snapshot, so a single undo takes the whole save back.
  EXPECT_EQ(s().undoStack.size(), 1u);
  EXPECT_EQ(stored().centsShift(), -37);
  EXPECT_EQ(stored().vibratoScale(), 1.5);
  EXPECT_EQ(stored().driftScale(), 0.0);
  EXPECT_EQ(stored().timeRatio(), 0.5);
  EXPECT_FALSE(stored().isMuted());
  EXPECT_TRUE(stored().isDeleted());
  EXPECT_TRUE(s().dirtyStems.contains("vocals"));
  EXPECT_GE(changed.count(), 1);

  workspace->_undo();
  // Comparing the whole JSON proves that undo also removes the keys the save added, not just their
  // values.
  EXPECT_EQ(stored().json(), Json::parse(R"({"start_time": 1.0, "end_time": 2.0, "actual_midi": 60.37,
                                             "semitone_shift": 0, "isMuted": false})"));
}

TEST_F(NoteInspectorTest, SavingUnchangedValuesStillWritesThemOnce) {
  NoteInspector* sheet = open(R"({"actual_midi": 62.0, "semitone_shift": 1})");
  QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
  ASSERT_TRUE(closed());
  EXPECT_EQ(s().undoStack.size(), 1u);
  // The save fills in neutral values for absent fields: no cents, factors of 1.0 and both flags
  // false. The semitone shift is not edited here and keeps its 1.
  EXPECT_EQ(stored().json(),
            Json::parse(R"({"actual_midi": 62.0, "semitone_shift": 1, "cents_shift": 0, "vibrato_scale": 1.0,
      "drift_scale": 1.0, "time_ratio": 1.0, "isMuted": false, "isDeleted": false})"));
}

TEST_F(NoteInspectorTest, CancelEscapeAndAClickOutsideWriteNothing) {
  const char* note = R"({"actual_midi": 60.2, "cents_shift": 10})";
  // Escape is sent to a slider, so it has to travel from the focused control to the sheet. The
  // last click goes to the inspector itself, at a point beside its inner sheet.
  const std::function<void(NoteInspector*)> dismissals[] = {
      [](NoteInspector* sheet) { QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton); },
      [](NoteInspector* sheet) { QTest::keyClick(sheet->centsSlider(), Qt::Key_Escape); },
      [](NoteInspector* sheet) { QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(450, 20)); },
  };
  for (const auto& dismiss : dismissals) {
    NoteInspector* sheet = open(note);
    // Created after open(), so signals from opening the sheet are not counted.
    QSignalSpy changed(workspace.get(), &TessalyDAWState::changed);
    // Without pending edits, a dismissal that saved by mistake would be harder to notice.
    sheet->centsSlider()->setValue(-80);
    QTest::mouseClick(sheet->muteButton(), Qt::LeftButton);
    dismiss(sheet);
    ASSERT_TRUE(closed());
    EXPECT_EQ(stored().json(), Json::parse(note));
    EXPECT_TRUE(s().undoStack.empty());
    EXPECT_FALSE(s().dirtyStems.contains("vocals"));
    EXPECT_EQ(changed.count(), 0);
  }
  // A click on the sheet itself is not outside.
  NoteInspector* sheet = open(note);
  // Sent to the same widget as the outside click, so only the position tells the two apart.
  QTest::mouseClick(sheet, Qt::LeftButton, {}, sheet->sheet()->geometry().center());
  EXPECT_FALSE(inspector.isNull());
  EXPECT_TRUE(sheet->isVisible());
}

TEST_F(NoteInspectorTest, RevertPitchDropsWorkingValuesAndCanBeUndone) {
  const char* note = R"({"actual_midi": 60.0, "semitone_shift": 2, "cents_shift": 30, "vibrato_scale": 0.5})";
  NoteInspector* sheet = open(note);
  // The stored shifts of 2 semitones and 30 cents are what make the button appear.
  ASSERT_TRUE(sheet->revertButton()->isVisibleTo(sheet));
  // Two edits are left pending; the revert must drop both, so the vibrato stays at the stored 0.5
  // and no isMuted key appears.
  sheet->vibratoSlider()->setValue(200);
  QTest::mouseClick(sheet->muteButton(), Qt::LeftButton);
  QTest::mouseClick(sheet->revertButton(), Qt::LeftButton);
  ASSERT_TRUE(closed());
  EXPECT_EQ(stored().semitoneShift(), 0);
  EXPECT_EQ(stored().centsShift(), 0);
  EXPECT_EQ(stored().vibratoScale(), 0.5);
  EXPECT_FALSE(stored().json().contains("isMuted"));
  EXPECT_EQ(s().undoStack.size(), 1u);
  workspace->_undo();
  EXPECT_EQ(stored().json(), Json::parse(note));
}

// Shifts beyond a semitone (a snap on a note drifting that far, or a stored
// value) keep their real number: the handle rests at the end, the readouts
// and the saved value do not.
TEST_F(NoteInspectorTest, CentsBeyondTheSlidersRangeAreShownAndSavedExactly) {
  NoteInspector* sheet = open(R"({"actual_midi": 64.0, "cents_shift": -140})");
  // The slider clamps to -100, so a save that read the slider instead of the working value would
  // lose 40 cents.
  EXPECT_EQ(sheet->centsSlider()->value(), -100);
  EXPECT_EQ(sheet->centsValueLabel()->text(), "-140¢");
  EXPECT_EQ(sheet->centsComparison()->text(), "Original: -140¢  |  New: -140¢");
  sheet->saveChanges();
  ASSERT_TRUE(closed());
  EXPECT_EQ(stored().centsShift(), -140);

  sheet = open(R"({"actual_midi": 64.0, "contour": [-140, -120]})");
  // The pitch is exactly 64, so the correction comes from the contour: its mean is -130, and the
  // snap proposes +130.
  sheet->snapToScale();
  EXPECT_EQ(sheet->centsSlider()->value(), 100);
  EXPECT_EQ(sheet->centsValueLabel()->text(), "+130¢");
  sheet->saveChanges();
  ASSERT_TRUE(closed());
  EXPECT_EQ(stored().centsShift(), 130);
}

// The notes can be replaced under an open sheet (new notes from the
// server); a save must not land on whatever note now holds the index.
TEST_F(NoteInspectorTest, ANoteReplacedUnderTheSheetIsNotWritten) {
  NoteInspector* sheet = open(R"({"start_time": 1.0, "actual_midi": 60.0})");
  sheet->centsSlider()->setValue(50);
  const Json other = Json::parse(R"({"start_time": 4.0, "actual_midi": 67.0})");
  // Another note now sits at index 0, with a different start time and pitch. The save must close
  // the sheet without writing or taking a snapshot.
  s().allStemsNotes.set("vocals", NoteList{NoteRecord(other)});
  sheet->saveChanges();
  ASSERT_TRUE(closed());
  EXPECT_EQ(stored().json(), other);
  EXPECT_TRUE(s().undoStack.empty());

  // The same note coming back with its X-Ray contour is still the note.
  sheet = open(R"({"start_time": 1.0, "actual_midi": 60.0})");
  sheet->centsSlider()->setValue(50);
  // Start time and pitch still match, so the save goes to the new record, and the contour that
  // arrived with it has to survive.
  s().allStemsNotes.set("vocals", NoteList{NoteRecord(Json::parse(R"({"start_time": 1.0, "actual_midi": 60.0,
                                                                       "contour": [3, 4]})"))});
  sheet->saveChanges();
  ASSERT_TRUE(closed());
  EXPECT_EQ(stored().centsShift(), 50);
  EXPECT_EQ(stored().contour()->size(), 2u);
}

}  // namespace
}  // namespace tessaly
