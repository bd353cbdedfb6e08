#pragma once
// The live trainer's ear: microphone PCM in, one pitch-history entry per
// 2048-sample frame out (about 21 a second at 44.1 kHz).
//
// A chunk of bytes is decoded as 16-bit signed little-endian samples (an odd
// trailing byte waits for the next chunk) and cut into non-overlapping
// frames; what is left over waits too. Each frame becomes a gap when it is
// quieter than 0.01 RMS, when the detector finds no clear pitch between 60
// and 1100 Hz (both excluded) with a probability above 0.65, or when it
// jumps more than 14 semitones from the latest pitch among the last three
// entries; else it becomes its pitch as fractional MIDI. The history keeps
// the latest 150 entries, oldest first.
//
// Pure computation; one thread at a time (the live view's UI thread).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/pitch/Yin.h"

namespace tessaly {

// One entry per analysed frame: a pitch (fractional MIDI) or a gap.
using PitchHistory = std::deque<std::optional<double>>;

struct LivePitchRules {
  static constexpr int kSampleRate = 44100;  // Hz
  static constexpr int kFrameSize = 2048;    // samples (46.4 ms)
  static constexpr std::size_t kHistoryLength = 150;
  static constexpr double kSilenceRms = 0.01;
  static constexpr double kMinHz = 60.0;           // exclusive
  static constexpr double kMaxHz = 1100.0;         // exclusive
  static constexpr double kMinProbability = 0.65;  // exclusive
  static constexpr double kMaxJumpSemitones = 14.0;
  static constexpr int kJumpLookBack = 3;  // entries
};

// RMS of the samples (0 for none).
double rootMeanSquare(std::span<const float> samples);

// The detection as a pitch (fractional MIDI), or nothing when it is not
// pitched, not likely enough or outside the range.
std::optional<double> acceptedPitch(const YinResult& detection);

// True when `midi` lies more than 14 semitones from the most recent pitch
// among the last three entries of `history` (never when all three are gaps).
bool isRejectedJump(const PitchHistory& history, double midi);

class LivePitchTracker {
 public:
  // Runs on one frame of kFrameSize samples scaled to −1..1.
  using Detector = std::function<YinResult(std::span<const float> frame)>;

  // Without a detector, YIN at 44.1 kHz with a 2048-sample frame and 0.20.
  explicit LivePitchTracker(Detector detector = {});

  // Decodes the chunk, analyses every whole frame it completes and appends
  // one entry per frame. Returns the number of entries appended.
  int handleChunk(std::span<const std::uint8_t> bytes);

  // One frame's entry: the loudness gate, detection, acceptance and the
  // jump filter, then the append.
  void handleFrame(std::span<const float> frame);
  // The entry for a detection already made (acceptance, jump filter, append).
  void handleDetection(const YinResult& detection);

  const PitchHistory& history() const { return history_; }
  // The latest entry that is a pitch, if any.
  std::optional<double> latestPitch() const;
  // Samples decoded but not yet analysed (fewer than a frame between chunks).
  std::size_t pendingSamples() const { return pending_.size(); }

 private:
  void append(std::optional<double> entry);

  Detector detector_;
  std::vector<float> pending_;
  std::optional<std::uint8_t> pendingByte_;  // the low byte of a sample split between chunks
  PitchHistory history_;
};

}  // namespace tessaly
