#pragma once
// What this build is: the project's version ("0.1.0") and the build number
// (the commit count of the source, or the number the build was configured
// with). Both are fixed when the program is built.

#include <QString>

namespace tessaly {

QString buildVersion();
QString buildNumber();

}  // namespace tessaly
