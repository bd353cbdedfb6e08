#pragma once
// The command line of tessaly-cli: one command, its options and its files.
// Parsing never exits the program: a usage error comes back as text for the
// caller to print (exit status 2).

#include <QString>
#include <QStringList>
#include <optional>

namespace tessaly::cli {

enum class Command { analyze, exportProject, inspect };

// Exit statuses shared by every command.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitSomeFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;  // stopped by Ctrl+C (SIGINT) or SIGTERM

struct CliOptions {
  Command command = Command::inspect;
  QStringList files;
  QString outDir;     // empty: next to each input file
  QString serverUrl;  // empty: the installation setting
  int jobs = 1;       // files worked on at once
  bool verbose = false;

  // analyze
  QString stem;       // non-empty: upload each file as this single stem
  QStringList stems;  // the stems to write (empty: every stem the server made)
  bool keepStems = false;
  bool xray = false;

  // export
  QString format = QStringLiteral("wav");
  bool master = true;
  bool stemAudio = true;
  bool midi = true;

  // inspect
  bool json = false;
  bool check = false;
};

struct ParsedCommandLine {
  std::optional<CliOptions> options;  // nothing: print `text` and exit with `exitCode`
  QString text;                       // help (stdout) or a usage error (stderr)
  int exitCode = kExitSuccess;
};

// `arguments` without the program's name.
ParsedCommandLine parseCommandLine(const QStringList& arguments);

}  // namespace tessaly::cli
