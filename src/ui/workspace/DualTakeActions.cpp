// The take comparison's controls on the workstation window: the toolbar's
// "Dual X-Ray Comparison" button and the comparator it opens.

#include "app/api/DualTakeFlows.h"
#include "core/analysis/TakeComparison.h"
#include "core/workspace/ScreenRules.h"
#include "ui/dialogs/DualTakeDialogs.h"
#include "ui/workspace/TessalyDAW.h"

namespace tessaly {

void TessalyDAW::useDualTakeDialogs(std::unique_ptr<DualTakeDialogs> dialogs) {
  dualTake_.reset();
  dualDialogs_ = std::move(dialogs);
  dualTake_ = std::make_unique<DualTakeFlows>(*state_, *api_, *dualDialogs_);
}

void TessalyDAW::_onDualXrayPressed() {
  TessalyDAWStateBase& s = state_->base;
  if (!s.dualTraceA.empty() && !s.dualTraceB.empty()) {
    state_->update([&] { s.isDualContourActive = !s.isDualContourActive; });
    return;
  }
  // An overlay that is on without its traces (a project saved so) only hides
  // the active stem's own trace: it goes off, and the comparator is offered.
  if (s.isDualContourActive) state_->update([&] { s.isDualContourActive = false; });
  if (nonDrumTrackCount(s) <= 1) return;
  auto* dialog = new DualXRayComparatorDialog(
      s.channels,
      [this](AudioChannel source, AudioChannel target) {
        dualTake_->_runAnyToAnyForensicAlign(std::move(source), std::move(target));
      },
      this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setObjectName(QStringLiteral("dualXrayComparator"));
  dialog->open();
}

}  // namespace tessaly
