#pragma once
// A busy flag of the workspace (isExporting, isRendering, isSynthBusy…) held
// for as long as a flow runs: set when the guard is made, cleared when it is
// destroyed or released, on every path out of the flow, early returns and a
// service that went away included. Clearing is skipped when the workspace
// itself is gone.
//
// UI thread only; lives on the stack of the flow (a coroutine frame is fine).

#include <QPointer>

#include <functional>

#include "app/workspace/TessalyDAWState.h"

namespace tessaly {

class BusyFlag {
 public:
  using Flag = bool TessalyDAWStateBase::*;
  using Change = std::function<void(TessalyDAWStateBase&)>;

  // Sets `flag`, and what `alsoSet` writes, in one change step. When the flag
  // is cleared, `alsoClear` runs in the same step (a status text, progress).
  BusyFlag(TessalyDAWState& workspace, Flag flag, const Change& alsoSet = {}, Change alsoClear = {});
  ~BusyFlag() { release(); }
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;

  // Clears the flag now (before the flow's last steps); later calls do nothing.
  void release();

 private:
  QPointer<TessalyDAWState> workspace_;
  Flag flag_;
  Change alsoClear_;
  bool held_ = true;
};

}  // namespace tessaly
