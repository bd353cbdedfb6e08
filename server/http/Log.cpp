#include "server/http/Log.h"

#include <atomic>
#include <iostream>
#include <mutex>

#include "server/store/Clock.h"

namespace tessaly::server {
namespace {

std::mutex logMutex;
std::atomic<bool> quietLog{false};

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
  if (level == LogLevel::Info && quietLog) return;
  const std::string line = isoTimestamp(nowMicros()) + " [" + levelName(level) + "] " + message + "\n";
  std::lock_guard lock(logMutex);
  std::cerr << line << std::flush;
}

void setQuietLog(bool quiet) {
  quietLog = quiet;
}

}  // namespace tessaly::server
