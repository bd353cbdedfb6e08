#pragma once
// Options of tessaly-server, from the command line or set by tests.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessaly::server {

// At most `maxAttempts` within any `window`, counted per client address.
struct RateLimitRule {
  std::size_t maxAttempts = 30;
  std::chrono::seconds window{300};
};

struct ServerOptions {
  std::string bindAddress = "127.0.0.1";
  int port = 8765;  // 0 picks a free port (tests)
  std::filesystem::path dataDir;
  // The workstation's user settings file that receives the anon key.
  std::filesystem::path clientSettingsFile;
  bool updateClientSettings = true;
  // HTTP threads always running (0: two per core, at least 4). The pool adds
  // a thread whenever a connection arrives while all are busy, up to
  // maxThreadCount (0: eight per core, at least 64), so a few stalled peers
  // never hold up the others.
  std::size_t threadCount = 0;
  std::size_t maxThreadCount = 0;
  // From a request's first byte to the end of its headers; a peer slower
  // than this is answered 408 and dropped.
  std::chrono::milliseconds headerTimeout{5000};
  // Password sign-ins and recovery e-mails, each counted separately.
  RateLimitRule authAttempts;
  bool quiet = false;  // no Info lines in the log
  // The analysis server: largest upload, worker threads (0: cores − 1, at
  // least 1) and the age after which tasks and their audio are swept.
  std::uint64_t maxUploadMegabytes = 1024;
  std::size_t analysisWorkers = 0;
  int taskMaxAgeDays = 7;
  // The administrator's account (its e-mail), who alone may drive the
  // detector's training. Empty: the admin_email of clientSettingsFile, the
  // workstation's own setting on this machine.
  std::string adminEmail;
  // Folder of the polyphonic transcription model (model.json and its
  // shard); empty: models/basic-pitch beside the executable.
  std::filesystem::path modelsDir;
};

struct CommandLine {
  ServerOptions options;
  std::vector<std::string> command;  // admin sub-command and its words; empty = serve
  bool showHelp = false;
  std::string error;  // non-empty when the arguments are wrong
};

// Global options come first; the first word that is not an option starts the
// sub-command. Unset paths get their defaults (see DataFolder.h).
CommandLine parseCommandLine(const std::vector<std::string>& args);

std::string usageText();

}  // namespace tessaly::server
