#pragma once
// What the control thread asks of the audio thread, and the single-producer
// single-consumer queue that carries it. Commands are plain values; the
// pointers in them stay valid until the audio thread has applied the command
// (the engine keeps the objects alive until then).

#include <array>
#include <atomic>
#include <cstdint>

#include "audio/engine/EngineTypes.h"

namespace tessaly::audio {

struct Source;
class StreamCursor;

struct MixerCommand {
  enum class Type : std::uint8_t {
    startVoice,
    stopVoice,
    setPaused,
    seek,
    setVolume,
    setPan,
    setGlobalVolume,
    activateSourceFilter,
    deactivateSourceFilter,
    setSourceFilterParameter,
    setVoiceFilterParameter,
    activateBusFilter,
    deactivateBusFilter,
    setBusFilterParameter,
  };
  Type type = Type::stopVoice;
  std::uint32_t slot = 0;
  std::uint32_t generation = 0;
  std::uint32_t seekSequence = 0;
  FilterKind filter = FilterKind::freeverb;
  int parameter = 0;
  float value = 0.f;   // volume, pan, parameter value
  float value2 = 0.f;  // pan of startVoice
  bool flag = false;   // paused
  std::int64_t frame = 0;
  Source* source = nullptr;
  StreamCursor* cursor = nullptr;
};

// Lock-free ring of commands. One producer (the engine, under its control
// mutex) and one consumer (the audio thread). The producer may hold back a
// batch and publish it at once, so that several voices change in the same
// audio block.
class CommandQueue {
 public:
  static constexpr std::uint32_t kCapacity = 8192;

  // Producer. False when the ring is full.
  bool push(const MixerCommand& command);
  void holdBack() { ++holdDepth_; }
  void release();
  // Publishes what is held back without ending the hold (a full ring).
  void publishHeld() { published_.store(pushed_, std::memory_order_release); }
  // Commands pushed so far (held or published).
  std::uint64_t pushedCount() const { return pushed_; }

  // Consumer: applies every published command to `apply`.
  template <class Apply>
  void drain(Apply&& apply) {
    std::uint64_t read = read_.load(std::memory_order_relaxed);
    const std::uint64_t published = published_.load(std::memory_order_acquire);
    while (read != published) {
      apply(ring_[read % kCapacity]);
      ++read;
    }
    read_.store(read, std::memory_order_release);
  }
  // Commands the consumer has applied so far.
  std::uint64_t appliedCount() const { return read_.load(std::memory_order_acquire); }

 private:
  std::array<MixerCommand, kCapacity> ring_{};
  std::uint64_t pushed_ = 0;  // producer only
  int holdDepth_ = 0;         // producer only
  std::atomic<std::uint64_t> published_{0};
  std::atomic<std::uint64_t> read_{0};
};

}  // namespace tessaly::audio
