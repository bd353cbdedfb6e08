#pragma once
// A byte ring between one writer (a device callback: never blocks, never
// allocates) and one reader. When the reader falls behind, what does not fit
// is dropped and counted rather than overwriting bytes the reader may be
// copying.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessaly::audio {

class PcmRing {
 public:
  // Room for at least `capacityBytes` (rounded up to a power of two).
  explicit PcmRing(std::size_t capacityBytes);

  std::size_t capacity() const { return buffer_.size(); }
  // Writer thread only. Returns the bytes kept (the rest is dropped).
  std::size_t write(std::span<const std::uint8_t> bytes);
  // Reader thread only: appends everything readable to `out`; returns how much.
  std::size_t readAll(std::vector<std::uint8_t>& out);
  std::uint64_t droppedBytes() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  std::vector<std::uint8_t> buffer_;
  std::size_t mask_;
  std::atomic<std::uint64_t> written_{0};  // bytes ever written (writer's)
  std::atomic<std::uint64_t> read_{0};     // bytes ever read (reader's)
  std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace tessaly::audio
