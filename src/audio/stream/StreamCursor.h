#pragma once
// The read-ahead buffer of one streamed voice: the reader thread decodes
// chunks ahead of the play position into a ring, the audio thread takes them
// out. Single producer (reader thread), single consumer (audio thread); no
// locks.
//
// Every chunk carries the seek generation it was decoded for and the frame it
// starts at. A seek (audio thread) bumps the generation and tells the reader
// where to continue; stale chunks are dropped as the consumer meets them. A
// voice that finds no data plays silence and keeps its position, so streams
// stay in step with each other even when the disk is slow.

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/stream/StreamDecoder.h"

namespace tessaly::audio {

class StreamCursor {
 public:
  static constexpr int kChunkFrames = 2048;
  static constexpr int kChunkCount = 32;  // about 1.5 s ahead at 44.1 kHz

  // Built on the UI thread; starts decoding at frame 0.
  explicit StreamCursor(std::unique_ptr<StreamDecoder> decoder);

  std::int64_t lengthFrames() const { return lengthFrames_; }

  // Reader thread: decodes one chunk if there is room. Returns false when it
  // had nothing to do.
  bool decodeAhead();
  bool failed() const { return failed_.load(std::memory_order_relaxed); }

  // Audio thread.
  void seek(std::int64_t frame);
  // Copies frames [position, position + frames) into `stereo`; what is not
  // decoded yet is silence.
  void read(std::int64_t position, float* stereo, int frames);
  // Drops chunks that lie before `position` or belong to an older seek, so
  // that the reader has room again (also called for paused voices).
  void dropStale(std::int64_t position);
  // True when the frames [position, position + frames) are decoded (or lie
  // past the end). Used by offline rendering, which may wait for the reader.
  bool hasData(std::int64_t position, int frames);

 private:
  struct Chunk {
    std::uint32_t generation = 0;
    std::int64_t start = 0;
    int frames = 0;
    float samples[kChunkFrames * 2];
  };
  Chunk& chunkAt(std::uint32_t counter) { return chunks_[counter % kChunkCount]; }
  bool chunkIsStale(const Chunk& chunk, std::int64_t position) const;

  std::unique_ptr<StreamDecoder> decoder_;  // reader thread
  std::unique_ptr<Chunk[]> chunks_;
  const std::int64_t lengthFrames_;

  std::atomic<std::uint32_t> written_{0};              // chunks produced (reader)
  std::atomic<std::uint32_t> consumed_{0};             // chunks released (audio)
  std::atomic<std::uint32_t> requestedGeneration_{0};  // audio → reader
  std::atomic<std::int64_t> requestedFrame_{0};
  std::atomic<bool> failed_{false};
  std::atomic<std::int64_t> endReachedGeneration_{-1};  // the reader hit the end for this seek

  // Reader thread only.
  std::uint32_t readerGeneration_ = 0;
  std::int64_t readerFrame_ = 0;
  bool readerAtEnd_ = false;
  // Audio thread only.
  std::uint32_t consumerGeneration_ = 0;
};

}  // namespace tessaly::audio
