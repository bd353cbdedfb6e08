/*
 * Hands decoded stereo audio from a decoding thread to a consuming one through a fixed set of
 * chunks, without a lock. The decoding side fills chunks and moves written_ on; the consuming side
 * seeks, reads and moves consumed_ on. Each seek raises a generation number that is stamped on the
 * chunks decoded after it, so audio from before the seek is recognised and dropped.
 */
#include "audio/stream/StreamCursor.h"

#include <algorithm>
#include <cstring>

namespace tessaly::audio {

// Members are initialised in declaration order, so decoder_ must be declared before lengthFrames_,
// which is read through it. The decoder must not be null.
StreamCursor::StreamCursor(std::unique_ptr<StreamDecoder> decoder)
    : decoder_(std::move(decoder)),
      chunks_(new Chunk[kChunkCount]),
      lengthFrames_(decoder_->lengthFrames()) {}

bool StreamCursor::decodeAhead() {
  // This acquire pairs with the release in seek(), so the frame read below is at least as new as
  // the generation.
  const std::uint32_t generation = requestedGeneration_.load(std::memory_order_acquire);
  if (generation != readerGeneration_) {
    readerGeneration_ = generation;
    readerFrame_ = requestedFrame_.load(std::memory_order_relaxed);
    readerAtEnd_ = false;
    decoder_->seek(readerFrame_);
  }
  if (readerAtEnd_ || failed()) return false;
  const std::uint32_t written = written_.load(std::memory_order_relaxed);
  // Unsigned subtraction stays right when the counters wrap: 1 minus 4294967295 is 2. The acquire
  // ensures the consumer has finished copying from a chunk before it is refilled.
  if (written - consumed_.load(std::memory_order_acquire) >= kChunkCount) return false;

  Chunk& chunk = chunkAt(written);
  auto got = decoder_->read(chunk.samples, kChunkFrames);
  if (!got) {
    failed_.store(true, std::memory_order_relaxed);
    return false;
  }
  if (*got == 0) {
    // Decoding rests here until a seek clears the flag.
    readerAtEnd_ = true;
    endReachedGeneration_.store(readerGeneration_, std::memory_order_release);
    return false;
  }
  chunk.generation = readerGeneration_;
  chunk.start = readerFrame_;
  chunk.frames = *got;
  readerFrame_ += *got;
  // Publishes the chunk, so its samples and fields must be complete before this store.
  written_.store(written + 1, std::memory_order_release);
  return true;
}

void StreamCursor::seek(std::int64_t frame) {
  ++consumerGeneration_;
  // The frame goes first; the release store of the generation then makes it visible to the
  // decoding thread.
  requestedFrame_.store(frame, std::memory_order_relaxed);
  requestedGeneration_.store(consumerGeneration_, std::memory_order_release);
}

bool StreamCursor::chunkIsStale(const Chunk& chunk, std::int64_t position) const {
  // A chunk covering frames 0 to 1023 is still wanted at position 1023 and stale at 1024.
  return chunk.generation != consumerGeneration_ || chunk.start + chunk.frames <= position;
}

void StreamCursor::dropStale(std::int64_t position) {
  std::uint32_t consumed = consumed_.load(std::memory_order_relaxed);
  const std::uint32_t written = written_.load(std::memory_order_acquire);
  while (consumed != written && chunkIsStale(chunkAt(consumed), position)) ++consumed;
  consumed_.store(consumed, std::memory_order_release);
}

void StreamCursor::read(std::int64_t position, float* stereo, int frames) {
  dropStale(position);
  std::uint32_t consumed = consumed_.load(std::memory_order_relaxed);
  const std::uint32_t written = written_.load(std::memory_order_acquire);
  int filled = 0;
  while (filled < frames && consumed != written) {
    const Chunk& chunk = chunkAt(consumed);
    const std::int64_t at = position + filled;
    if (chunkIsStale(chunk, at)) {
      ++consumed;
      continue;
    }
    if (chunk.start > at) {  // a gap: silence up to the chunk
      const int gap = static_cast<int>(std::min<std::int64_t>(chunk.start - at, frames - filled));
      std::memset(stereo + 2 * filled, 0, sizeof(float) * 2 * static_cast<size_t>(gap));
      filled += gap;
      // The chunk is not consumed; the next round copies from its start if there is still room.
      continue;
    }
    // Never negative and always inside the chunk, because gaps and stale chunks were dealt with
    // above.
    const int offset = static_cast<int>(at - chunk.start);
    const int take = std::min(chunk.frames - offset, frames - filled);
    std::memcpy(stereo + 2 * filled, chunk.samples + 2 * offset,
                sizeof(float) * 2 * static_cast<size_t>(take));
    filled += take;
    // A partly used chunk stays for the next read.
    if (offset + take == chunk.frames) ++consumed;
  }
  // Stored only after the copying, since it allows the decoder to overwrite these chunks.
  consumed_.store(consumed, std::memory_order_release);
  if (filled < frames)
    std::memset(stereo + 2 * filled, 0, sizeof(float) * 2 * static_cast<size_t>(frames - filled));
}

bool StreamCursor::hasData(std::int64_t position, int frames) {
  dropStale(position);
  const std::int64_t end = std::min(position + frames, lengthFrames_);
  // Nothing more will come past the end or after a failure, so the answer is yes and read() fills
  // what is missing with silence.
  if (end <= position || failed()) return true;
  const std::uint32_t written = written_.load(std::memory_order_acquire);
  for (std::uint32_t c = consumed_.load(std::memory_order_relaxed); c != written; ++c) {
    const Chunk& chunk = chunkAt(c);
    // One chunk reaching the end is enough, as chunks of one generation follow each other without
    // gaps.
    if (chunk.generation == consumerGeneration_ && chunk.start + chunk.frames >= end) return true;
  }
  // The decoder may deliver a few frames fewer than the header's length.
  return endReachedGeneration_.load(std::memory_order_acquire) == consumerGeneration_;
}

}  // namespace tessaly::audio
