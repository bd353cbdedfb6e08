/*
 * Settles unsaved edits or the autosave before sign-out and tells the caller whether to go on. The
 * workspace may be destroyed during any of the waits, so it is checked again after each one.
 */
#include "app/accounts/LogOutFlow.h"

#include <QPointer>

#include "app/api/DawApiService.h"
#include "app/project/ProjectService.h"
#include "app/workspace/Dialogs.h"
#include "app/workspace/TessalyDAWState.h"

namespace tessaly {

QCoro::Task<bool> settleWorkBeforeLogOut(TessalyDAWState& workspace, DawApiService& api,
                                         ProjectService& projects, Dialogs& dialogs) {
  QPointer<TessalyDAWState> alive(&workspace);
  const TessalyDAWStateBase& s = workspace.base;
  if (s.hasSession && !s.dirtyStems.empty()) {
    const QString title = QStringLiteral("Save Before Logging Out?");
    const QString text =
        QStringLiteral("Your project has unsaved edits. Save it before logging out, or discard the edits?");
    const UnsavedWorkAnswer answer = co_await dialogs.askUnsavedWork(title, text);
    if (!alive || answer == UnsavedWorkAnswer::cancel) co_return false;
    // Returns before the flush below, which is for sessions whose autosave is kept.
    if (answer == UnsavedWorkAnswer::discard) {
      api.discardAutoSave();
      co_return true;
    }
    // The outcome of the save is read from `dirtyStems`, not from a return value.
    co_await projects.saveTessalyProject();
    // A cancelled or failed save leaves the edits unsaved: stay signed in.
    if (!alive || !workspace.base.dirtyStems.empty()) co_return false;
  }
  co_await api.flushAutoSave();
  co_return bool(alive);
}

}  // namespace tessaly
