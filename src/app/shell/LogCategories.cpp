#include "app/shell/LogCategories.h"

namespace tessaly {

// Warnings and above show by default; debug and info lines only when asked.
Q_LOGGING_CATEGORY(lcRemoteLog, "tessaly.remotelog", QtWarningMsg)
Q_LOGGING_CATEGORY(lcGestures, "tessaly.gestures", QtWarningMsg)
Q_LOGGING_CATEGORY(lcFlows, "tessaly.flows", QtWarningMsg)

}  // namespace tessaly
