/*
 * Hands bytes from one writing thread to one reading thread without a lock. Both counters only
 * grow: their difference is the fill level, and the mask turns a count into a buffer index. Each
 * side stores only its own counter, and only after copying, so the other side never sees
 * unfinished work.
 */
#include "audio/capture/PcmRing.h"

#include <algorithm>

namespace tessaly::audio {

namespace {
// The mask in the constructor needs a power of two: 352800 becomes 524288.
std::size_t powerOfTwoAtLeast(std::size_t n) {
  std::size_t size = 1;
  while (size < n) size *= 2;
  return size;
}
}  // namespace

PcmRing::PcmRing(std::size_t capacityBytes)
    : buffer_(powerOfTwoAtLeast(std::max<std::size_t>(capacityBytes, 2))), mask_(buffer_.size() - 1) {}

std::size_t PcmRing::write(std::span<const std::uint8_t> bytes) {
  const std::uint64_t written = written_.load(std::memory_order_relaxed);
  const std::uint64_t read = read_.load(std::memory_order_acquire);
  const auto room = static_cast<std::size_t>(buffer_.size() - (written - read));
  const std::size_t kept = std::min(room, bytes.size());
  for (std::size_t i = 0; i < kept; ++i) buffer_[static_cast<std::size_t>(written + i) & mask_] = bytes[i];
  // Publishes the copied bytes; pairs with the acquire load in readAll.
  written_.store(written + kept, std::memory_order_release);
  if (kept < bytes.size()) dropped_.fetch_add(bytes.size() - kept, std::memory_order_relaxed);
  return kept;
}

std::size_t PcmRing::readAll(std::vector<std::uint8_t>& out) {
  const std::uint64_t read = read_.load(std::memory_order_relaxed);
  const std::uint64_t written = written_.load(std::memory_order_acquire);
  const auto count = static_cast<std::size_t>(written - read);
  out.reserve(out.size() + count);
  for (std::uint64_t at = read; at < written; ++at)
    out.push_back(buffer_[static_cast<std::size_t>(at) & mask_]);
  read_.store(written, std::memory_order_release);
  return count;
}

}  // namespace tessaly::audio
