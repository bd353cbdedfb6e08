/*
 * Stands in for a sound card: a thread calls the renderer once per block period and throws the
 * samples away. The constructor only stores the settings; start launches the thread, and the
 * destructor raises the stop flag and joins it. The renderer is held by reference and must outlive
 * the device.
 */
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "audio/device/OutputDevice.h"

namespace tessaly::audio {

namespace {

class NullOutput final : public OutputDevice {
 public:
  NullOutput(int sampleRate, int blockFrames, AudioRenderer& renderer)
      : sampleRate_(sampleRate), blockFrames_(blockFrames), renderer_(renderer) {}
  ~NullOutput() override {
    stopping_ = true;
    // Not joinable when start was never called.
    if (thread_.joinable()) thread_.join();
  }

  std::string description() const override {
    return "the null device (no sound output available), " + std::to_string(sampleRate_) + " Hz";
  }
  int sampleRate() const override { return sampleRate_; }
  long long blocksRendered() const override { return blocks_.load(std::memory_order_relaxed); }

  Result<std::monostate> start() override {
    thread_ = std::thread([this] { run(); });
    return std::monostate{};
  }

 private:
  // The stop flag is looked at once per block, so destruction may wait for a render and the sleep
  // after it.
  void run() {
    std::vector<float> buffer(static_cast<size_t>(blockFrames_) * 2);
    const auto period = std::chrono::duration<double>(static_cast<double>(blockFrames_) / sampleRate_);
    const auto begin = std::chrono::steady_clock::now();
    while (!stopping_) {
      renderer_.renderAudio(buffer.data(), blockFrames_);
      // The running count sets the next deadline: with 441 frames at 44100 Hz, the third block is
      // followed by a sleep until 30 ms after the start.
      const long long done = blocks_.fetch_add(1, std::memory_order_relaxed) + 1;
      // Absolute deadlines: the pace never drifts, whatever a block costs.
      std::this_thread::sleep_until(
          begin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * done));
    }
  }

  const int sampleRate_;
  const int blockFrames_;
  AudioRenderer& renderer_;
  std::atomic<bool> stopping_{false};
  std::atomic<long long> blocks_{0};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<OutputDevice> makeNullOutput(int sampleRate, int blockFrames, AudioRenderer& renderer) {
  return std::make_unique<NullOutput>(sampleRate, blockFrames, renderer);
}

}  // namespace tessaly::audio
