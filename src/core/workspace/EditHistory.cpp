/*
 * Keeps undo and redo as stacks of whole-session maps, notes and pitch traces side by side. Both
 * directions run through one routine and differ only in which pair of stacks is popped and which
 * is filled. After a step the active stem's dirty mark is worked out again by comparing its notes
 * with the clean baseline. An edit must be registered before it is applied, since the snapshot is
 * simply the session as it stands.
 */
#include "core/workspace/EditHistory.h"

namespace tessaly {
namespace {

// Moves the session's current value to `pushTo` and the top of `popFrom`
// into the session. With nothing to pop, the session keeps its value (and
// `pushTo` still receives a copy).
template <class Map>
void swapWithTop(Map& current, std::vector<Map>& pushTo, std::vector<Map>& popFrom) {
  pushTo.push_back(current);
  if (popFrom.empty()) return;
  current = std::move(popFrom.back());
  popFrom.pop_back();
}

void step(TessalyDAWStateBase& state, std::vector<StemNotesMap>& fromNotes,
          std::vector<StemNotesMap>& toNotes, std::vector<StemTracesMap>& fromTraces,
          std::vector<StemTracesMap>& toTraces) {
  // The notes stack alone decides whether there is a step to take; an empty trace stack does not
  // stop it.
  if (fromNotes.empty()) return;
  swapWithTop(state.allStemsNotes, toNotes, fromNotes);
  swapWithTop(state.allStemsContinuousXray, toTraces, fromTraces);
  evaluatePitchDirtyState(state);
}

}  // namespace

void registerUndoSnapshot(TessalyDAWStateBase& state, WorkspaceHost& host) {
  if (state.activeStem.empty()) return;
  state.undoStack.push_back(state.allStemsNotes);
  state.redoStack.clear();
  state.redoStackContinuous.clear();
  state.undoStackContinuous.push_back(state.allStemsContinuousXray);
  // Marked without a comparison: the edit is not applied yet, so the notes could still equal their
  // baseline.
  state.dirtyStems.insert(state.activeStem);
  host.triggerAutoSave();
}

void undo(TessalyDAWStateBase& state) {
  step(state, state.undoStack, state.redoStack, state.undoStackContinuous, state.redoStackContinuous);
}

void redo(TessalyDAWStateBase& state) {
  step(state, state.redoStack, state.undoStack, state.redoStackContinuous, state.undoStackContinuous);
}

bool canUndo(const TessalyDAWStateBase& state) {
  return !state.undoStack.empty() && !state.isBusy();
}
bool canRedo(const TessalyDAWStateBase& state) {
  return !state.redoStack.empty() && !state.isBusy();
}

void evaluatePitchDirtyState(TessalyDAWStateBase& state) {
  const std::string& stem = state.activeStem;
  if (stem.empty()) return;
  const NoteList* baseline = state.cleanNotesBaseline.find(stem);
  if (!baseline) return;
  static const NoteList kNoNotes;
  const NoteList* found = state.allStemsNotes.find(stem);
  const NoteList& current = found ? *found : kNoNotes;

  if (sameNoteListText(current, *baseline)) {
    state.dirtyStems.erase(stem);
  } else if (sameNoteListText(current, *baseline, /*ignoreMeasuredKeys=*/true)) {
    // This replaces the shared value `baseline` points to and may free it, so the pointer must not
    // be read afterwards.
    setCleanBaseline(state, stem);
    state.dirtyStems.erase(stem);
  } else {
    state.dirtyStems.insert(stem);
  }
}

void setCleanBaseline(TessalyDAWStateBase& state, const std::string& stem) {
  // Sharing copies no notes, and a later write through mutableValue clones the list first, which
  // leaves the baseline as it was.
  if (state.allStemsNotes.contains(stem))
    state.cleanNotesBaseline.shareFrom(state.allStemsNotes, stem);
  else
    state.cleanNotesBaseline.set(stem, NoteList{});
}

}  // namespace tessaly
