#pragma once
// What happens to the open work before the user logs out. With unsaved edits
// the user chooses: save the project first, discard the edits (the autosave
// goes too, so the next sign-in starts empty) or stay signed in. Otherwise
// the session's autosave is brought up to date, so the next sign-in of the
// same user recovers it. UI thread only.

#include <qcoro/qcorotask.h>

namespace tessaly {

class DawApiService;
class Dialogs;
class ProjectService;
class TessalyDAWState;

// True when the caller may sign out now; false when the user cancelled or
// the save did not complete (its message bar says why).
QCoro::Task<bool> settleWorkBeforeLogOut(TessalyDAWState& workspace, DawApiService& api,
                                         ProjectService& projects, Dialogs& dialogs);

}  // namespace tessaly
