/*
 * Turns the argument list into a CliOptions value, or into a text and an exit status for the
 * caller to print. The first word picks the command, and with it a help text and a table that maps
 * option names to rules. One shared loop then walks the remaining words, looks each option up in
 * that table and lets its rule write into the options. Rules report a bad value by returning a
 * text, which the loop turns into a usage error, so the first mistake ends the parse.
 */
#include "cli/CliArguments.h"

#include <functional>
#include <map>

namespace tessaly::cli {
namespace {

// The exit statuses listed here repeat the kExit constants of the header and have to change
// together with them.
const char* const kGeneralHelp = R"(Usage: tessaly-cli COMMAND [options] FILES...

The workstation's work without a window.

Commands:
  analyze   upload audio files for analysis and write their notes (JSON, CSV, MIDI)
  export    write the master mix, the stems and the MIDI of project archives (.tsp)
  inspect   show what a project archive or an autosave file holds; --check validates it

Run "tessaly-cli COMMAND --help" for the options of a command.
Exit status: 0 every file succeeded, 1 some failed, 2 usage error, 130 interrupted.
)";

// Plain text with no link to the option table: a new option in analyzeOptions or a changed default
// in CliOptions has to be written here by hand as well.
const char* const kAnalyzeHelp = R"(Usage: tessaly-cli analyze [options] FILES...

Uploads each audio file to the analysis server, waits for its analysis and
writes, next to the file or into --out DIR (BASE is the file name without its
extension):
  BASE.notes.json       the note records of every stem
  BASE.notes.csv        stem, start, end (seconds), MIDI, cents, amplitude
  BASE.mid              the notes as a MIDI file with pitch bends
  BASE.STEM.ogg         each stem's audio (--keep-stems)
  BASE.STEM.pitch.csv   each melodic stem's X-Ray pitch trace (--xray)
A file's outputs appear together when it has succeeded, never half-written.

Options:
  --mix                 upload each file as a full mix to separate (default)
  --stem KEY            upload each file as the single stem KEY (e.g. vocals)
  --stems A,B,...       write only these stems (a mix is separated as usual)
  --out DIR             write the outputs into DIR
  --keep-stems          also write the stems' audio
  --xray                also track each melodic stem's pitch and write it
  --jobs N              analyse N files at once (default 1)
  --server URL          the analysis server (default: the installation setting;
                        a local server that does not answer is started)
  --verbose             print the workstation's log lines
  -h, --help            show this help
)";

// --stems is a plain switch here, while for analyze it takes a list; the two commands use separate
// tables, so the same name can have two rules.
const char* const kExportHelp = R"(Usage: tessaly-cli export [options] FILES.tsp...

Opens each project archive as the workstation does and writes, next to it or
into --out DIR:
  NAME_tessaly_master.FORMAT   the master mix, rendered by the analysis server
  BASE.STEM.ogg                every stem's audio held in the archive
  BASE.mid                     the notes as a MIDI file with pitch bends
Without --master, --stems or --midi all three are written. A file's outputs
appear together when it has succeeded, never half-written.

Options:
  --format wav|flac|mp3 the master's format (default wav)
  --master              write the master mix
  --stems               write the stems' audio
  --midi                write the MIDI file
  --out DIR             write the outputs into DIR
  --jobs N              export N archives at once (default 1)
  --server URL          the analysis server (default: the installation setting)
  --verbose             print the workstation's log lines
  -h, --help            show this help
)";

// This command has no --out, --jobs or --server, because inspectOptions does not start from
// serverOptions.
const char* const kInspectHelp = R"(Usage: tessaly-cli inspect [options] FILES...

Prints what a project archive (.tsp) or an autosave file (.json) holds: its
name, duration, stems, note counts, edited notes and history depth.

Options:
  --json                print one JSON object per file (a JSON list for several)
  --check               validate each file as the workstation's loader does and
                        fail (exit 1) with the loader's message when it would
                        refuse it
  -h, --help            show this help
)";

// The empty `options` tells the caller to print the text and stop. It adds the program name in
// front and the hint behind, so callers pass only the bare reason.
ParsedCommandLine usageError(const QString& text) {
  return {std::nullopt, "tessaly-cli: " + text + "\nRun \"tessaly-cli --help\" for the usage.\n", kExitUsage};
}

// One table entry. `takesValue` decides whether the parser may consume the next argument; `apply`
// then stores the setting or returns the reason for refusing it.
struct OptionRule {
  bool takesValue = false;
  std::function<std::optional<QString>(CliOptions&, const QString&)> apply;  // an error text, or nothing
};

using OptionTable = std::map<QString, OptionRule>;

// Wraps a setter that cannot fail, so that switches and valued options fit the same table. The
// text argument is ignored; the parser passes an empty one for switches.
OptionRule flag(std::function<void(CliOptions&)> set) {
  return {false, [set](CliOptions& o, const QString&) -> std::optional<QString> {
            set(o);
            return std::nullopt;
          }};
}

OptionRule value(std::function<std::optional<QString>(CliOptions&, const QString&)> set) {
  return {true, std::move(set)};
}

// toInt reports text that is not a whole number through `ok`, so "abc", "2.5" and an empty value
// are refused along with 0 and 65. `o.jobs` changes only after the check.
std::optional<QString> parseJobs(CliOptions& o, const QString& text) {
  bool ok = false;
  const int jobs = text.toInt(&ok);
  if (!ok || jobs < 1 || jobs > 64) return "--jobs wants a number from 1 to 64, not \"" + text + "\"";
  o.jobs = jobs;
  return std::nullopt;
}

// Clears the list first, so a repeated --stems replaces the earlier one instead of adding to it.
// "Vocals,,bass" gives vocals and bass, while "," leaves nothing and is an error.
std::optional<QString> parseStemList(CliOptions& o, const QString& text) {
  o.stems.clear();
  for (const QString& part : text.split(',', Qt::SkipEmptyParts)) o.stems << part.trimmed().toLower();
  if (o.stems.isEmpty()) return QStringLiteral("--stems wants a list such as vocals,bass,drums");
  return std::nullopt;
}

// The options analyze and export have in common. Each call builds a fresh table, which the caller
// extends with its own entries.
OptionTable serverOptions() {
  return {{"--out", value([](CliOptions& o, const QString& v) -> std::optional<QString> {
             o.outDir = v;
             return std::nullopt;
           })},
          {"--jobs", value(parseJobs)},
          {"--server", value([](CliOptions& o, const QString& v) -> std::optional<QString> {
             o.serverUrl = v;
             return std::nullopt;
           })},
          {"--verbose", flag([](CliOptions& o) { o.verbose = true; })}};
}

OptionTable analyzeOptions() {
  OptionTable table = serverOptions();
  // Mix is the state with an empty `stem`, so --mix only undoes an earlier --stem. The later of
  // the two wins: "--stem bass --mix" uploads a mix.
  table["--mix"] = flag([](CliOptions& o) { o.stem.clear(); });
  table["--stem"] = value([](CliOptions& o, const QString& v) -> std::optional<QString> {
    o.stem = v.trimmed().toLower();
    // "mix" is refused as a stem key because a mix is expressed by leaving `stem` empty.
    if (o.stem.isEmpty() || o.stem == "mix") return QStringLiteral("--stem wants a stem key such as vocals");
    return std::nullopt;
  });
  table["--stems"] = value(parseStemList);
  table["--keep-stems"] = flag([](CliOptions& o) { o.keepStems = true; });
  table["--xray"] = flag([](CliOptions& o) { o.xray = true; });
  return table;
}

// The export parts asked for; none named means all three.
struct ExportParts {
  bool master = false, stems = false, midi = false;
};

// The rules keep a reference to `parts`, so it must live until parsing is over. Recording the
// switches there, not in CliOptions, keeps "asked for" apart from the defaults, which are already
// true.
OptionTable exportOptions(ExportParts& parts) {
  OptionTable table = serverOptions();
  table["--format"] = value([](CliOptions& o, const QString& v) -> std::optional<QString> {
    // Stored in lower case, so "FLAC" is accepted as "flac"; the error text quotes the value as it
    // was typed.
    o.format = v.toLower();
    if (o.format != "wav" && o.format != "flac" && o.format != "mp3")
      return "--format wants wav, flac or mp3, not \"" + v + "\"";
    return std::nullopt;
  });
  table["--master"] = flag([&parts](CliOptions&) { parts.master = true; });
  table["--stems"] = flag([&parts](CliOptions&) { parts.stems = true; });
  table["--midi"] = flag([&parts](CliOptions&) { parts.midi = true; });
  return table;
}

OptionTable inspectOptions() {
  return {{"--json", flag([](CliOptions& o) { o.json = true; })},
          {"--check", flag([](CliOptions& o) { o.check = true; })}};
}

// Options and files after the command word. "--name=value" is accepted as
// well as "--name value"; "--" ends the options.
ParsedCommandLine parseCommandArguments(const QStringList& arguments, CliOptions options,
                                        const OptionTable& table, const char* help) {
  bool optionsEnded = false;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    QString argument = arguments[i];
    // A lone "-" counts as a file, and so does everything after "--", which is how a file name
    // starting with a dash can be given. Files and options may be mixed in any order.
    if (optionsEnded || !argument.startsWith('-') || argument == "-") {
      options.files << argument;
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    // Help wins as soon as it is reached, even with no files given, but a mistake earlier on the
    // line is reported first.
    if (argument == "-h" || argument == "--help") return {std::nullopt, help, kExitSuccess};
    std::optional<QString> inlineValue;
    // Splits at the first "=" only, so "--out=a=b" sets the value "a=b". The name must be cut off
    // before the lookup, as the table holds bare names.
    if (const qsizetype eq = argument.indexOf('='); eq > 0) {
      inlineValue = argument.mid(eq + 1);
      argument = argument.left(eq);
    }
    const auto known = table.find(argument);
    if (known == table.end()) return usageError("unknown option " + argument);
    QString text;
    if (known->second.takesValue) {
      if (inlineValue) {
        text = *inlineValue;
      } else if (i + 1 < arguments.size()) {
        // Stepping `i` keeps the value from being read again as a file or option. The next word is
        // taken whatever it looks like: "--out --json" sets the folder to "--json".
        text = arguments[++i];
      } else {
        return usageError(argument + " wants a value");
      }
    } else if (inlineValue) {
      // Refused rather than ignored, so that "--json=false" cannot quietly switch JSON on.
      return usageError(argument + " takes no value");
    }
    if (auto error = known->second.apply(options, text)) return usageError(*error);
  }
  if (options.files.isEmpty()) return usageError("no files given");
  return {std::move(options), {}, kExitSuccess};
}

}  // namespace

ParsedCommandLine parseCommandLine(const QStringList& arguments) {
  // A bare call shows the same text as --help but with status 2, so a script notices the absent
  // command.
  if (arguments.isEmpty()) return {std::nullopt, kGeneralHelp, kExitUsage};
  const QString command = arguments.first();
  const QStringList rest = arguments.mid(1);
  if (command == "-h" || command == "--help" || command == "help")
    return {std::nullopt, kGeneralHelp, kExitSuccess};
  CliOptions options;
  if (command == "analyze") {
    options.command = Command::analyze;
    return parseCommandArguments(rest, options, analyzeOptions(), kAnalyzeHelp);
  }
  if (command == "export") {
    options.command = Command::exportProject;
    ExportParts parts;
    ParsedCommandLine parsed = parseCommandArguments(rest, options, exportOptions(parts), kExportHelp);
    // With no part named, the defaults stand and all three are written. Naming one replaces all
    // three: "--midi" alone gives master false, stemAudio false, midi true. `parsed.options` is
    // empty after an error or help and must be tested first.
    if (parsed.options && (parts.master || parts.stems || parts.midi)) {
      parsed.options->master = parts.master;
      parsed.options->stemAudio = parts.stems;
      parsed.options->midi = parts.midi;
    }
    return parsed;
  }
  if (command == "inspect") {
    options.command = Command::inspect;
    return parseCommandArguments(rest, options, inspectOptions(), kInspectHelp);
  }
  return usageError("unknown command \"" + command + "\"");
}

}  // namespace tessaly::cli
