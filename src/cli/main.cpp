// tessaly-cli: analyse audio files, export projects and inspect saved
// sessions from the command line, with the workstation's own code.

#include <QCoreApplication>
#include <cstdio>

#include "cli/Analyze.h"
#include "cli/CliArguments.h"
#include "cli/Export.h"
#include "cli/Inspect.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Its own preferences file: a run never touches the workstation's.
  QCoreApplication::setOrganizationName("Tessaly");
  QCoreApplication::setApplicationName("tessaly-cli");

  using namespace tessaly::cli;
  const ParsedCommandLine parsed = parseCommandLine(app.arguments().mid(1));
  if (!parsed.options) {
    std::fputs(parsed.text.toLocal8Bit().constData(), parsed.exitCode == kExitSuccess ? stdout : stderr);
    return parsed.exitCode;
  }
  switch (parsed.options->command) {
    case Command::inspect:
      return runInspect(*parsed.options);
    case Command::analyze:
      return runAnalyze(*parsed.options);
    case Command::exportProject:
      return runExport(*parsed.options);
  }
  return kExitUsage;
}
