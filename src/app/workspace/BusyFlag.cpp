/*
 * Sets and clears one workspace flag, each time in a single update together with the caller's
 * extra changes.
 */
#include "app/workspace/BusyFlag.h"

namespace tessaly {

BusyFlag::BusyFlag(TessalyDAWState& workspace, Flag flag, const Change& alsoSet, Change alsoClear)
    : workspace_(&workspace), flag_(flag), alsoClear_(std::move(alsoClear)) {
  workspace.update([&] {
    workspace.base.*flag_ = true;
    if (alsoSet) alsoSet(workspace.base);
  });
}

void BusyFlag::release() {
  if (!held_) return;
  // Cleared before the update, so a release triggered from within it returns at once.
  held_ = false;
  if (!workspace_) return;
  TessalyDAWState& workspace = *workspace_;
  workspace.update([&] {
    workspace.base.*flag_ = false;
    if (alsoClear_) alsoClear_(workspace.base);
  });
}

}  // namespace tessaly
