/*
 * Calls are counted or appended in call order for a test to read back, and nothing is passed on.
 * The clock moves only when a test sets it, so time-dependent results repeat exactly.
 */
#pragma once
// A WorkspaceHost that records what the operations asked of it.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/workspace/WorkspaceHost.h"

namespace tessaly::test {

class RecordingHost : public WorkspaceHost {
 public:
  void triggerAutoSave() override { ++autoSaves; }
  void logToSupabase(const std::string& message, const std::string& severity) override {
    // Severity goes first, the reverse of the parameter order.
    logLines.emplace_back(severity, message);
  }
  void setVoiceVolume(std::uint64_t voice, double volume) override { volumes.emplace_back(voice, volume); }
  std::int64_t nowMillis() const override { return clock; }

  int autoSaves = 0;
  std::vector<std::pair<std::string, std::string>> logLines;
  std::vector<std::pair<std::uint64_t, double>> volumes;
  std::int64_t clock = 1'700'000'000'123;
};

}  // namespace tessaly::test
