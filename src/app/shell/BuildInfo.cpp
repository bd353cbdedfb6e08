#include "app/shell/BuildInfo.h"

#include "TessalyBuildNumber.h"  // generated at build time (cmake/GenerateBuildInfo.cmake)

namespace tessaly {

QString buildVersion() {
  return QStringLiteral(TESSALY_VERSION);
}

QString buildNumber() {
  return QStringLiteral(TESSALY_BUILD_NUMBER);
}

}  // namespace tessaly
