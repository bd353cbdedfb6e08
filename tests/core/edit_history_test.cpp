/*
 * Exercises undo, redo and the dirty marks of stems on a real session state, with a recording host
 * that counts autosaves. An edit first calls registerUndoSnapshot, which stores the notes and
 * traces, marks the active stem dirty and asks for an autosave, and then writes the note. Undo and
 * redo move whole snapshots between two pairs of stacks, one pair for notes and one for continuous
 * traces. Whether a stem is dirty is decided by comparing its notes with a clean baseline as JSON
 * text, which the last test checks on its own.
 */
#include <gtest/gtest.h>

#include "RecordingHost.h"
#include "core/workspace/EditHistory.h"

namespace tessaly {
namespace {

// The parse result is dereferenced unchecked, so the text must be a valid note list.
NoteList notesFrom(const char* json) {
  return *noteListFromJson(Json::parse(json));
}

class EditHistoryTest : public ::testing::Test {
 protected:
  // The baselines are taken last because they record the notes as they stand at that moment. The
  // first vocals note carries measured keys (contour, forensics) beside its pitch, which the
  // baseline tests below rely on.
  void SetUp() override {
    state.allStemsNotes.set("vocals", notesFrom(R"([{"start_time": 0, "end_time": 1, "actual_midi": 60.1,
        "contour": [1, 2], "forensics": {"is_analyzed": true}}, {"start_time": 1, "end_time": 2}])"));
    state.allStemsNotes.set("bass", notesFrom(R"([{"start_time": 0, "end_time": 4, "actual_midi": 40}])"));
    state.allStemsContinuousXray.set("vocals", ContourTrace{{0.0, 60.0}, {0.01, 60.1}});
    state.activeStem = "vocals";
    setCleanBaseline(state, "vocals");
    setCleanBaseline(state, "bass");
  }

  // An edit as the timeline makes it: snapshot first, then write the note.
  void shiftFirstNote(int semitones) {
    registerUndoSnapshot(state, host);
    state.mutableRawNotes()->mutableAt(0).setSemitoneShift(semitones);
  }
  int firstShift() const { return state.rawNotes()[0].semitoneShift(); }
  // Dumping all stems to text lets a test compare every key and its order, not just the shift that
  // was edited.
  std::string notesText() const { return toJson(state.allStemsNotes).dump(); }

  TessalyDAWStateBase state;
  test::RecordingHost host;
};

TEST_F(EditHistoryTest, UndoRestoresTheNotesExactlyAndCleansTheStem) {
  const std::string before = notesText();
  shiftFirstNote(2);
  EXPECT_TRUE(state.dirtyStems.contains("vocals"));
  EXPECT_EQ(host.autoSaves, 1);
  EXPECT_EQ(firstShift(), 2);

  undo(state);
  EXPECT_EQ(notesText(), before);
  EXPECT_FALSE(state.dirtyStems.contains("vocals"));
  // Undo puts the state it leaves on the redo stack, which is how redo can bring the shift of 2
  // back and refill the undo stack.
  ASSERT_EQ(state.redoStack.size(), 1u);

  redo(state);
  EXPECT_EQ(firstShift(), 2);
  EXPECT_TRUE(state.dirtyStems.contains("vocals"));
  EXPECT_EQ(state.undoStack.size(), 1u);
  EXPECT_TRUE(state.redoStack.empty());
}

TEST_F(EditHistoryTest, SnapshotsAreNotChangedByLaterEdits) {
  shiftFirstNote(1);
  shiftFirstNote(5);
  ASSERT_EQ(state.undoStack.size(), 2u);
  // Each snapshot holds the notes from before its own edit: the first has shift 0, the second has
  // the 1 that the first edit wrote. The live note is at 5.
  EXPECT_EQ(state.undoStack[0].find("vocals")->at(0).semitoneShift(), 0);
  EXPECT_EQ(state.undoStack[1].find("vocals")->at(0).semitoneShift(), 1);
  // Untouched stems stay shared between the session and its history.
  EXPECT_TRUE(state.undoStack[0].sharesValue("bass", state.allStemsNotes));
  // Writing the second shift had to give the session a vocals list of its own. If the list were
  // still shared, the 5 would show up in the history as well.
  EXPECT_FALSE(state.undoStack[1].sharesValue("vocals", state.allStemsNotes));
  undo(state);
  undo(state);
  EXPECT_EQ(firstShift(), 0);
  EXPECT_FALSE(state.dirtyStems.contains("vocals"));
}

TEST_F(EditHistoryTest, ANewEditClearsRedo) {
  shiftFirstNote(1);
  undo(state);
  ASSERT_FALSE(state.redoStack.empty());
  shiftFirstNote(3);
  // After a new edit the undone states no longer follow from the current one. Both redo stacks
  // must be emptied together, or notes and traces would get out of step.
  EXPECT_TRUE(state.redoStack.empty());
  EXPECT_TRUE(state.redoStackContinuous.empty());
  redo(state);  // nothing to redo
  EXPECT_EQ(firstShift(), 3);
}

// Without an active stem there is nothing to attribute an edit to, so the call leaves history,
// dirty marks and autosave count alone.
TEST_F(EditHistoryTest, NoActiveStemRegistersNothing) {
  state.activeStem = "";
  registerUndoSnapshot(state, host);
  EXPECT_TRUE(state.undoStack.empty());
  EXPECT_TRUE(state.dirtyStems.empty());
  EXPECT_EQ(host.autoSaves, 0);
}

TEST_F(EditHistoryTest, UndoWithoutTraceHistoryKeepsTheTraces) {
  shiftFirstNote(1);
  state.undoStackContinuous.clear();  // as after loading a project archive
  state.allStemsContinuousXray.set("vocals", ContourTrace{{5.0, 70.0}});
  undo(state);
  EXPECT_EQ(firstShift(), 0);
  EXPECT_EQ(*state.allStemsContinuousXray.find("vocals"), (ContourTrace{{5.0, 70.0}}));
  // The current traces still go onto the redo stack, although there was no older trace snapshot to
  // put in their place.
  ASSERT_EQ(state.redoStackContinuous.size(), 1u);
}

TEST_F(EditHistoryTest, UndoRestoresTraces) {
  registerUndoSnapshot(state, host);
  state.allStemsContinuousXray.set("vocals", ContourTrace{{9.0, 50.0}});
  undo(state);
  // Two points are what SetUp stored; the replacement trace has one.
  EXPECT_EQ(state.allStemsContinuousXray.find("vocals")->size(), 2u);
  redo(state);
  EXPECT_EQ(*state.allStemsContinuousXray.find("vocals"), (ContourTrace{{9.0, 50.0}}));
}

TEST_F(EditHistoryTest, MeasuredKeysAloneLeaveTheStemCleanAndReplaceTheBaseline) {
  // An X-Ray refresh changes only what was measured, then the user undoes
  // back over it.
  registerUndoSnapshot(state, host);
  NoteRecord& note = state.mutableRawNotes()->mutableAt(0);
  // The three changes below replace, add and remove a measured key, so all of these kinds must be
  // ignored by the comparison.
  note.json()["contour"] = Json::array({3, 4, 5});
  note.json()["xray_cents"] = 12.5;
  note.json().erase("forensics");
  state.dirtyStems.insert("vocals");
  evaluatePitchDirtyState(state);
  EXPECT_FALSE(state.dirtyStems.contains("vocals"));
  // The stem counts as clean, and the baseline now shares the live list. It therefore holds the
  // new measurements, such as the 12.5 checked next, instead of the outdated ones.
  EXPECT_TRUE(state.cleanNotesBaseline.sharesValue("vocals", state.allStemsNotes));
  EXPECT_EQ(state.cleanNotesBaseline.find("vocals")->at(0).json()["xray_cents"], 12.5);
}

TEST_F(EditHistoryTest, DirtyTestComparesAsJsonText) {
  const struct {
    const char* name;
    Json value;
    bool dirty;
  } cases[] = {
      {"same value", 60.1, false},
      {"integer instead of real", 60, true},
      {"different value", 61.0, true},
  };
  for (const auto& c : cases) {
    // SetUp runs once per test, not once per case, so the state is rebuilt by hand to keep one
    // case's edit and dirty mark out of the next.
    state = TessalyDAWStateBase();
    SetUp();
    state.mutableRawNotes()->mutableAt(0).json()["actual_midi"] = c.value;
    evaluatePitchDirtyState(state);
    EXPECT_EQ(state.dirtyStems.contains("vocals"), c.dirty) << c.name;
  }
  // A key moved to another place is a different text too.
  state = TessalyDAWStateBase();
  SetUp();
  // Same two values as the second vocals note, with the keys exchanged.
  Json reordered = Json::parse(R"({"end_time": 2, "start_time": 1})");
  state.mutableRawNotes()->mutableAt(1) = NoteRecord(reordered);
  evaluatePitchDirtyState(state);
  EXPECT_TRUE(state.dirtyStems.contains("vocals"));
}

// With nothing to compare against, the evaluation neither removes a mark that is set nor adds one
// for a real shift.
TEST_F(EditHistoryTest, NoBaselineMeansNoVerdict) {
  state.cleanNotesBaseline.clear();
  state.dirtyStems.insert("vocals");
  evaluatePitchDirtyState(state);
  EXPECT_TRUE(state.dirtyStems.contains("vocals"));
  state.dirtyStems.clear();
  state.mutableRawNotes()->mutableAt(0).setSemitoneShift(4);
  evaluatePitchDirtyState(state);
  EXPECT_TRUE(state.dirtyStems.empty());
}

TEST_F(EditHistoryTest, UndoNeedsHistoryAndAnIdleWorkspace) {
  EXPECT_FALSE(canUndo(state));
  shiftFirstNote(1);
  EXPECT_TRUE(canUndo(state));
  // History alone is not enough: a running render blocks undo even with a snapshot on the stack.
  state.isRendering = true;
  EXPECT_FALSE(canUndo(state));
}

// Text equality is stricter than numeric equality: 1 and 1.0 differ, as do -0.0 and 0.0, and so do
// two objects whose keys come in another order.
TEST(JsonText, EqualityFollowsTheSerialisedText) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {R"({"a":1,"b":2})", R"({"a":1,"b":2})", true},
      {R"({"a":1,"b":2})", R"({"b":2,"a":1})", false},
      {"1", "1.0", false},
      {"-0.0", "0.0", false},
      {"[1,[2,{\"x\":null}]]", "[1,[2,{\"x\":null}]]", true},
      {"[1,2]", "[1,2,3]", false},
      {"\"1\"", "1", false},
      {"true", "1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sameJsonText(Json::parse(c.a), Json::parse(c.b)), c.same) << c.a << " " << c.b;
  EXPECT_TRUE(sameJsonText(Json(5u), Json(5)));  // signed and unsigned print alike
  const std::string_view ignored[] = {"contour"};
  EXPECT_TRUE(sameJsonText(Json::parse(R"({"a":1,"contour":[1]})"), Json::parse(R"({"a":1})"), ignored));
  // Ignored keys are skipped at the top level alone; a "contour" inside a nested object still
  // counts as a difference.
  EXPECT_FALSE(sameJsonText(Json::parse(R"({"a":{"contour":1}})"), Json::parse(R"({"a":{}})"), ignored));
}

}  // namespace
}  // namespace tessaly
