#pragma once
// The undo history of note edits and the bookkeeping of dirty stems (stems
// whose notes differ from their clean point and need a server render).
//
// A history entry is the whole session (every stem's notes, and separately
// every stem's pitch trace) as it was before an edit. Entries share every
// stem they have in common with the session and with each other, so an edit
// costs about the edited stem. They become JSON text only when a project is
// saved; the comparisons below answer as comparing that text would.

#include "core/workspace/TessalyDAWStateBase.h"
#include "core/workspace/WorkspaceHost.h"

namespace tessaly {

// Call before applying a note edit to the active stem: pushes the session's
// notes and traces onto the undo stacks, clears redo, marks the active stem
// dirty and schedules an autosave. Does nothing without an active stem.
void registerUndoSnapshot(TessalyDAWStateBase& state, WorkspaceHost& host);

// Steps back (forward) one edit, when there is one, then re-evaluates the
// active stem's dirty mark. An empty trace stack leaves the traces as they are.
void undo(TessalyDAWStateBase& state);
void redo(TessalyDAWStateBase& state);

// Undo is offered while there is history and nothing is busy.
bool canUndo(const TessalyDAWStateBase& state);
bool canRedo(const TessalyDAWStateBase& state);

// Compares the active stem's notes with its clean baseline: equal → clean;
// equal but for the measured keys ("contour", "xray_cents", "forensics") →
// clean, and the baseline becomes the current notes; otherwise dirty.
// Nothing happens when the stem has no baseline.
void evaluatePitchDirtyState(TessalyDAWStateBase& state);

// Makes the stem's current notes its clean point (when notes are delivered,
// rendered or loaded).
void setCleanBaseline(TessalyDAWStateBase& state, const std::string& stem);

}  // namespace tessaly
