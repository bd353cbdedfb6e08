#pragma once
// What the workspace operations of the core need from the running program:
// the autosave debounce, the remote log, the engine's voice volumes and the
// clock. The running workspace implements it; tests script it.

#include <cstdint>
#include <string>

namespace tessaly {

class WorkspaceHost {
 public:
  virtual ~WorkspaceHost() = default;
  // Schedules an autosave (debounced by the host).
  virtual void triggerAutoSave() = 0;
  // The remote log: severity "INFO" or "ERROR". Never fails towards the caller.
  virtual void logToSupabase(const std::string& message, const std::string& severity) = 0;
  // Sets an engine voice's linear gain.
  virtual void setVoiceVolume(std::uint64_t voiceHandle, double volume) = 0;
  // Milliseconds since the epoch.
  virtual std::int64_t nowMillis() const = 0;
};

}  // namespace tessaly
