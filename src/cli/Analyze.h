#pragma once
// `tessaly-cli analyze`: each file uploaded and analysed by the workstation's
// own flow, its notes (and optionally stems and X-Ray traces) written beside
// it or into --out.

#include "cli/CliArguments.h"

namespace tessaly::cli {

int runAnalyze(const CliOptions& options);

}  // namespace tessaly::cli
