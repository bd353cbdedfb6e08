#pragma once
// The server's log: one line per event on stderr, with a UTC time stamp.
// Thread-safe; called from the HTTP pool, the admin commands and main.
// Never pass passwords, tokens or keys to it.

#include <functional>
#include <string>

namespace tessaly::server {

enum class LogLevel { Info, Warning, Error };

void logLine(LogLevel level, const std::string& message);
inline void logInfo(const std::string& message) {
  logLine(LogLevel::Info, message);
}
inline void logWarning(const std::string& message) {
  logLine(LogLevel::Warning, message);
}
inline void logError(const std::string& message) {
  logLine(LogLevel::Error, message);
}

// Silences Info lines (tests keep their output short); warnings and errors stay.
void setQuietLog(bool quiet);

// Also hands every message (Info too, quiet or not) to `observer`, on the
// logging thread; tests read what the log would say through it. An empty
// function stops it.
using LogObserver = std::function<void(LogLevel, const std::string&)>;
void setLogObserver(LogObserver observer);

}  // namespace tessaly::server
