#include "server/http/ServerOptions.h"

#include <charconv>

#include "server/store/DataFolder.h"

namespace tessaly::server {
namespace {

bool parsePort(const std::string& text, int& port) {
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
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      line.showHelp = true;
      continue;
    }
    if (arg == "--quiet") {
      line.options.quiet = true;
      continue;
    }
    if (arg.rfind("--", 0) != 0) break;
    if (i + 1 >= args.size()) {
      line.error = arg + " needs a value";
      return line;
    }
    const std::string& value = args[++i];
    if (arg == "--bind") {
      line.options.bindAddress = value;
    } else if (arg == "--port") {
      if (!parsePort(value, line.options.port)) line.error = "--port needs a number from 0 to 65535";
    } else if (arg == "--data-dir") {
      line.options.dataDir = value;
    } else if (arg == "--client-settings") {
      line.options.clientSettingsFile = value;
    } else {
      line.error = "unknown option " + arg;
    }
    if (!line.error.empty()) return line;
  }
  line.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (line.options.dataDir.empty()) line.options.dataDir = defaultDataFolder();
  if (line.options.clientSettingsFile.empty()) line.options.clientSettingsFile = defaultClientSettingsFile();
  return line;
}

std::string usageText() {
  return R"(usage: tessaly-server [global options] [command]

Global options:
  --bind ADDRESS            address to listen on (default 127.0.0.1)
  --port PORT               port to listen on (default 8765; 0 picks a free one)
  --data-dir DIR            database, secrets, outbox and crash reports
                            (default ~/.local/share/tessaly-server)
  --client-settings FILE    the workstation settings file that receives the
                            anon key (default ~/.config/Tessaly/tessaly.ini)
  --quiet                   log warnings and errors only

Without a command the server runs. Commands:
  anon-key                                  print the anon key
  user add EMAIL                            create an account (password from
                                            the terminal or stdin)
  user list                                 list the accounts
  user passwd EMAIL                         set an account's password
  terms publish FILE --version N --title T  publish a version of the terms
  content set KEY FILE                      set an app_content text
)";
}

}  // namespace tessaly::server
