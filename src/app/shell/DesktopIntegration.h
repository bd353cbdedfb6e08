#pragma once
// Registers the workstation as the handler of tessaly:// links (the
// password-reset link comes back through one), for the current user.

#include <QString>

namespace tessaly {

// Writes ~/.local/share/applications/tessaly.desktop naming `executable`
// and makes it the default for tessaly:// links. Quiet and idempotent;
// failures only matter for the reset link and are logged.
void installLinkHandler(const QString& executable);

// The tessaly:// link among the program's arguments, if any.
QString linkArgument(const QStringList& arguments);

}  // namespace tessaly
