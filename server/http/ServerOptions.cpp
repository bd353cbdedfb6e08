/*
 * Turns the command line into ServerOptions plus the words of an admin command, in one pass from
 * left to right. Two helpers check numbers and write their target only on success, so a rejected
 * value leaves the default standing. The first problem ends the pass with a message in the error
 * field, which callers must check before using the options.
 */
#include "server/http/ServerOptions.h"

#include <charconv>

#include "server/store/DataFolder.h"

namespace tessaly::server {
namespace {

// A whole number from `min` to `max`.
template <class T>
bool parseCount(const std::string& text, T& target, T min, T max) {
  // from_chars skips no spaces and reports empty or overflowing text as an error. It stops at the
  // first character that does not fit, so "12x" ends before the x and fails the end check.
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) return false;
  target = value;
  return true;
}

bool parsePort(const std::string& text, int& port) {
  // Port 0 is accepted because it asks for a free port; 65536 fits an int but fails the range
  // check.
  int value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > 65535) return false;
  port = value;
  return true;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  std::size_t i = 0;
  // The index outlives the loop: it then marks where the command starts.
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      // Parsing goes on, so a later bad option can set the error as well.
      line.showHelp = true;
      continue;
    }
    if (arg == "--quiet") {
      line.options.quiet = true;
      continue;
    }
    // Only a leading "--" makes an option here, so any other word ends the options, and whatever
    // follows it, even "--quiet", belongs to the command.
    if (arg.rfind("--", 0) != 0) break;
    if (i + 1 >= args.size()) {
      line.error = arg + " needs a value";
      return line;
    }
    // The next word is the value whatever it looks like: "--data-dir --quiet" names a folder
    // "--quiet".
    const std::string& value = args[++i];
    if (arg == "--bind") {
      line.options.bindAddress = value;
    } else if (arg == "--port") {
      if (!parsePort(value, line.options.port)) line.error = "--port needs a number from 0 to 65535";
    } else if (arg == "--data-dir") {
      line.options.dataDir = value;
    } else if (arg == "--client-settings") {
      line.options.clientSettingsFile = value;
    } else if (arg == "--max-upload-mb") {
      // The upper bound, 1048576 megabytes, is 2^40 bytes, so a conversion to bytes stays well
      // within 64 bits.
      if (!parseCount<std::uint64_t>(value, line.options.maxUploadMegabytes, 1, 1 << 20))
        line.error = "--max-upload-mb needs a number of megabytes from 1";
    } else if (arg == "--workers") {
      if (!parseCount<std::size_t>(value, line.options.analysisWorkers, 1, 256))
        line.error = "--workers needs a number from 1 to 256";
    } else if (arg == "--admin-email") {
      line.options.adminEmail = value;
    } else if (arg == "--models-dir") {
      line.options.modelsDir = value;
    } else if (arg == "--task-max-age-days") {
      if (!parseCount<int>(value, line.options.taskMaxAgeDays, 1, 3650))
        line.error = "--task-max-age-days needs a number of days from 1";
    } else {
      line.error = "unknown option " + arg;
    }
    if (!line.error.empty()) return line;
  }
  // With options only, the index equals the argument count and the command stays empty.
  line.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  // Filled in last, so an empty value on the command line counts as unset too; the early returns
  // above skip this.
  if (line.options.dataDir.empty()) line.options.dataDir = defaultDataFolder();
  if (line.options.clientSettingsFile.empty()) line.options.clientSettingsFile = defaultClientSettingsFile();
  return line;
}

// The defaults quoted in this text are written by hand: a change to 8765, 1024 or 7 in
// ServerOptions has to be repeated here.
std::string usageText() {
  return R"(usage: tessaly-server [global options] [command]

Global options:
  --bind ADDRESS            address to listen on (default 127.0.0.1)
  --port PORT               port to listen on (default 8765; 0 picks a free one)
  --data-dir DIR            database, secrets, outbox and crash reports
                            (default ~/.local/share/tessaly-server)
  --client-settings FILE    the workstation settings file that receives the
                            anon key (default ~/.config/Tessaly/tessaly.ini)
  --max-upload-mb N         largest audio upload in MiB (default 1024)
  --workers N               analysis jobs run at once (default: cores - 1)
  --task-max-age-days N     analysis tasks older than this are swept (default 7)
  --admin-email EMAIL       the administrator's account, who may train the
                            AI-vocal detector (default: admin_email of the
                            client settings file)
  --models-dir DIR          the polyphonic transcription model's files
                            (default models/basic-pitch beside the server)
  --quiet                   log warnings and errors only

Without a command the server runs. Commands:
  anon-key                                  print the anon key
  user add EMAIL                            create an account (password from
                                            the terminal or stdin)
  user list                                 list the accounts
  user passwd EMAIL                         set an account's password
  terms publish FILE --version N --title T  publish a version of the terms
  content set KEY FILE                      set an app_content text
  feedback list                             list the feedback posts
  feedback status POST_ID STATUS            set a feedback post's status
)";
}

}  // namespace tessaly::server
