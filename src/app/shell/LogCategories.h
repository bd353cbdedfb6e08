#pragma once
// Logging categories of the workstation. The chatty ones are off by default;
// turn them on with QT_LOGGING_RULES, e.g. "tessaly.*.debug=true".

#include <QLoggingCategory>

namespace tessaly {

// Lines the workstation sends to the remote log, echoed locally.
Q_DECLARE_LOGGING_CATEGORY(lcRemoteLog)
// Pointer gestures on the timeline (taps, guards).
Q_DECLARE_LOGGING_CATEGORY(lcGestures)
// Network details of the server flows (poll blinks and the like).
Q_DECLARE_LOGGING_CATEGORY(lcFlows)

}  // namespace tessaly
