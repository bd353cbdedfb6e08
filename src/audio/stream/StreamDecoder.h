#pragma once
// Decodes a file piece by piece as stereo float at the engine's rate: the
// reader thread's view of one streamed voice. Not thread-safe: only the reader
// thread uses it once it is open.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/decode/SoundFile.h"

typedef struct SRC_STATE_tag SRC_STATE;

namespace tessaly::audio {

class StreamDecoder {
 public:
  static Result<std::unique_ptr<StreamDecoder>> open(const std::string& path, int targetRate);
  ~StreamDecoder();
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // The length at the engine's rate, in frames.
  std::int64_t lengthFrames() const { return lengthFrames_; }
  int fileSampleRate() const { return file_->sampleRate(); }
  int fileChannels() const { return file_->channels(); }

  // Writes up to `frames` stereo frames; returns how many (0 at the end) or an
  // error when decoding failed.
  Result<int> read(float* stereo, int frames);
  // Continues from `frame` (engine rate).
  void seek(std::int64_t frame);
  // Decodes a little at the start and at the end of the file, so that a
  // damaged or truncated file is refused when it is opened, not heard as
  // silence later. Leaves the decoder at frame 0.
  Result<std::monostate> verifyReadable();

 private:
  StreamDecoder() = default;
  Result<int> readFileAsStereo(int frames);

  std::unique_ptr<SoundFile> file_;
  SRC_STATE* resampler_ = nullptr;
  double ratio_ = 1.0;  // engine rate / file rate
  std::int64_t lengthFrames_ = 0;
  std::vector<float> fileBlock_;  // file channels
  std::vector<float> input_;      // stereo at the file's rate, not yet resampled
  int inputFrames_ = 0;
  int inputOffset_ = 0;
  bool fileEnded_ = false;
};

}  // namespace tessaly::audio
