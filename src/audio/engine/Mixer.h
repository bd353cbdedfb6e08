#pragma once
// The audio thread's half of the engine: a fixed set of voice slots, the
// output bus with its filters and the global volume. render() applies the
// queued commands and then mixes; it never locks, allocates, logs or touches
// the disk (streamed voices read what the reader thread decoded ahead).
//
// What the control thread may read without a lock: each slot's published
// status (position with generation, end, last applied seek) and the number of
// commands applied.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/engine/MixerCommand.h"
#include "audio/filters/FilterChain.h"
#include "audio/filters/SmoothedValue.h"

namespace tessaly::audio {

// What the audio thread tells about one voice slot.
struct VoiceStatus {
  // Position in frames (low 40 bits) and the low 24 bits of the generation it
  // belongs to, in one word so that they are read together.
  std::atomic<std::uint64_t> positionAndGeneration{0};
  std::atomic<std::uint32_t> endedGeneration{0};  // generation whose voice ended
  std::atomic<std::uint32_t> seekSequence{0};     // last seek (or start) applied
  std::atomic<bool> paused{true};

  static constexpr int kPositionBits = 40;
  static std::uint64_t pack(std::int64_t position, std::uint32_t generation) {
    return (static_cast<std::uint64_t>(generation & 0xffffffu) << kPositionBits) |
           (static_cast<std::uint64_t>(position) & ((1ull << kPositionBits) - 1));
  }
  static bool belongsTo(std::uint64_t packed, std::uint32_t generation) {
    return (packed >> kPositionBits) == (generation & 0xffffffu);
  }
  static std::int64_t positionOf(std::uint64_t packed) {
    return static_cast<std::int64_t>(packed & ((1ull << kPositionBits) - 1));
  }
};

// Stereo pan, constant power, scaled so that the centre leaves both channels
// at unity: gains √2·cos θ and √2·sin θ with θ = (pan + 1)·π/4, pan clamped to
// −1..1. A hard pan raises the kept side by 3 dB.
struct PanGains {
  float left;
  float right;
};
PanGains constantPowerPan(float pan);

class Mixer {
 public:
  static constexpr int kBlockFrames = 256;  // largest piece mixed at once

  // Allocates everything the audio thread will use (control thread).
  Mixer(int sampleRate, int voiceSlots);
  ~Mixer();

  int sampleRate() const { return sampleRate_; }
  int voiceSlots() const { return static_cast<int>(voices_.size()); }
  CommandQueue& commands() { return commands_; }
  const VoiceStatus& status(std::uint32_t slot) const { return status_[slot]; }

  // Offline rendering waits for streamed voices' data instead of playing
  // silence, so that tests and exports hear every frame.
  void setWaitForStreams(bool wait) { waitForStreams_ = wait; }

  // Audio thread: fills `stereo` (interleaved) with `frames` frames.
  void render(float* stereo, int frames);

 private:
  struct Voice;

  void apply(const MixerCommand& command);
  Voice* liveVoice(const MixerCommand& command);
  void startVoice(const MixerCommand& command);
  void endVoice(std::uint32_t slot);
  void seekVoice(Voice& voice, std::int64_t frame);
  void setVoiceGains(Voice& voice, float volume, float pan);
  void renderBlock(float* stereo, int frames);
  void mixVoice(std::uint32_t slot, Voice& voice, int frames);
  void fetch(Voice& voice, int frames);
  void waitForStream(Voice& voice, int frames);
  void publish();

  const int sampleRate_;
  CommandQueue commands_;
  std::vector<std::unique_ptr<Voice>> voices_;
  std::unique_ptr<VoiceStatus[]> status_;
  std::vector<float> scratch_;  // one voice, stereo
  std::vector<float> bus_;      // stereo
  FilterSetup busFilters_;
  std::unique_ptr<FilterChain> busChain_;
  SmoothedValue globalVolume_;
  bool waitForStreams_ = false;
};

}  // namespace tessaly::audio
