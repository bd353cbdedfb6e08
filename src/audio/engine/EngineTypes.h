#pragma once
// Small value types shared by the engine's public interface and its parts.

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "core/util/Result.h"

namespace tessaly::audio {

using tessaly::okStatus;
using tessaly::Status;

// A loaded source, opaque to callers. 0 never names a source.
struct SourceId {
  std::uint32_t value = 0;
  bool isValid() const { return value != 0; }
  bool operator==(const SourceId&) const = default;
  auto operator<=>(const SourceId&) const = default;
};

// A playing (or paused) voice: slot index in the low 32 bits, the slot's
// generation in the high 32 bits. A stopped voice's handle never names the
// voice that later reuses its slot, because the generation differs. 0 is never
// a handle.
using VoiceHandle = std::uint64_t;

inline VoiceHandle makeVoiceHandle(std::uint32_t slot, std::uint32_t generation) {
  return (static_cast<std::uint64_t>(generation) << 32) | slot;
}
inline std::uint32_t voiceSlot(VoiceHandle handle) {
  return static_cast<std::uint32_t>(handle & 0xffffffffu);
}
inline std::uint32_t voiceGeneration(VoiceHandle handle) {
  return static_cast<std::uint32_t>(handle >> 32);
}

// The four filter kinds. Parameter numbers and ranges: filters/FilterParams.h.
enum class FilterKind : std::uint8_t { freeverb = 0, biquad = 1, waveShaper = 2, compressor = 3 };
inline constexpr int kFilterKindCount = 4;
// Highest parameter number + 1 of any filter.
inline constexpr int kMaxFilterParams = 8;

const char* filterName(FilterKind kind);

enum class LogLevel { info, warning, error };
// Receives the engine's messages. Called on the thread that made the call that
// logs (never on the audio thread).
using LogSink = std::function<void(LogLevel, const std::string&)>;

}  // namespace tessaly::audio
