#pragma once
// `tessaly-cli export`: each project archive opened by the workstation's own
// loader, then its master mix rendered by the server, its stems and its MIDI
// written beside it or into --out.

#include "cli/CliArguments.h"

namespace tessaly::cli {

int runExport(const CliOptions& options);

}  // namespace tessaly::cli
