#pragma once
// An encoded audio file opened for reading through libsndfile, from a path or
// from bytes in memory: WAV, FLAC, OGG Vorbis, Opus, MP3 and the other
// formats libsndfile reads. Not thread-safe; one reader per object.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/util/Result.h"

typedef struct sf_private_tag SNDFILE;

namespace tessaly::audio {

struct ByteStream;  // the read position in a memory image

// Whether error texts about a file opened by path name that path: yes for
// the user's own files; no for a server's storage, whose layout is nobody
// else's business (the text is then the reason alone).
enum class PathInErrors { Shown, Hidden };

class SoundFile {
 public:
  // Fails with a readable text when the file is missing, damaged or of a
  // format libsndfile does not read.
  static Result<std::unique_ptr<SoundFile>> openPath(const std::string& path,
                                                     PathInErrors paths = PathInErrors::Shown);
  // `bytes` must outlive the returned object.
  static Result<std::unique_ptr<SoundFile>> openMemory(std::span<const std::uint8_t> bytes);
  ~SoundFile();
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;

  int channels() const { return channels_; }
  int sampleRate() const { return sampleRate_; }
  std::int64_t frames() const { return frames_; }  // as the file's header states it

  // Reads up to `frames` frames, interleaved with the file's channel count.
  // Returns the frames read (0 at the end) or an error when decoding failed.
  Result<std::int64_t> read(float* interleaved, std::int64_t frames);
  bool seek(std::int64_t frame);

 private:
  SoundFile();
  Result<std::monostate> takeInfo(const std::string& what);

  SNDFILE* file_ = nullptr;
  std::unique_ptr<ByteStream> memory_;
  int channels_ = 0;
  int sampleRate_ = 0;
  std::int64_t frames_ = 0;
  bool seekable_ = false;
};

}  // namespace tessaly::audio
