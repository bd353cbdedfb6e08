/*
 * Formats messages into single lines for stderr and hands them to an optional observer; one mutex
 * covers both, so output from different threads does not interleave.
 */
#include "server/http/Log.h"

#include <atomic>
#include <iostream>
#include <mutex>

#include "server/store/Clock.h"

namespace tessaly::server {
namespace {

std::mutex logMutex;
std::atomic<bool> quietLog{false};
LogObserver observer;  // guarded by logMutex

const char* levelName(LogLevel level) {
  switch (level) {
    case LogLevel::Info:
      return "info";
    case LogLevel::Warning:
      return "warning";
    case LogLevel::Error:
      return "error";
  }
  return "?";
}

}  // namespace

void logLine(LogLevel level, const std::string& message) {
  // Read once, so a concurrent setQuietLog cannot leave an empty line to be written.
  const bool quiet = level == LogLevel::Info && quietLog;
  const std::string line =
      quiet ? std::string() : isoTimestamp(nowMicros()) + " [" + levelName(level) + "] " + message + "\n";
  std::lock_guard lock(logMutex);
  // Runs with logMutex held: an observer must not call logLine or setLogObserver.
  if (observer) observer(level, message);
  if (!quiet) std::cerr << line << std::flush;
}

void setQuietLog(bool quiet) {
  quietLog = quiet;
}

void setLogObserver(LogObserver newObserver) {
  std::lock_guard lock(logMutex);
  observer = std::move(newObserver);
}

}  // namespace tessaly::server
