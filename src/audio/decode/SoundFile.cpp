/*
 * Wraps a libsndfile handle whose bytes come from a path or from a span in memory. For memory,
 * libsndfile calls the small functions below, which act on a ByteStream holding the span and the
 * read position. Both ways of opening end in takeInfo, which fills the stream's properties and
 * rejects unusable ones, so a SoundFile handed to a caller has at least one channel and a positive
 * rate.
 */
#include "audio/decode/SoundFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>

namespace tessaly::audio {

struct ByteStream {
  std::span<const std::uint8_t> bytes;
  sf_count_t offset = 0;
};

namespace {

// libsndfile's virtual I/O over a byte span.
using Stream = ByteStream;

sf_count_t memoryLength(void* user) {
  return static_cast<sf_count_t>(static_cast<Stream*>(user)->bytes.size());
}

// The position is clamped to 0..size, so memoryRead can subtract it from the size without going
// negative.
sf_count_t memorySeek(sf_count_t offset, int whence, void* user) {
  auto* s = static_cast<Stream*>(user);
  const auto size = static_cast<sf_count_t>(s->bytes.size());
  sf_count_t base = whence == SEEK_CUR ? s->offset : whence == SEEK_END ? size : 0;
  s->offset = std::clamp<sf_count_t>(base + offset, 0, size);
  return s->offset;
}

// Gives what is left when less remains than asked: at offset 8 of 10 bytes, a request for 4
// returns 2, and the next one 0.
sf_count_t memoryRead(void* destination, sf_count_t count, void* user) {
  auto* s = static_cast<Stream*>(user);
  const auto size = static_cast<sf_count_t>(s->bytes.size());
  const sf_count_t n = std::clamp<sf_count_t>(count, 0, size - s->offset);
  if (n > 0) std::memcpy(destination, s->bytes.data() + s->offset, static_cast<size_t>(n));
  s->offset += n;
  return n;
}

// The table needs a write entry, but files are opened with SFM_READ only.
sf_count_t memoryWrite(const void*, sf_count_t, void*) {
  return 0;
}

sf_count_t memoryTell(void* user) {
  return static_cast<Stream*>(user)->offset;
}

}  // namespace

SoundFile::SoundFile() = default;

Result<std::unique_ptr<SoundFile>> SoundFile::openPath(const std::string& path, PathInErrors paths) {
  std::unique_ptr<SoundFile> sound(new SoundFile());
  SF_INFO info{};
  sound->file_ = sf_open(path.c_str(), SFM_READ, &info);
  if (!sound->file_) {
    const std::string reason = sf_strerror(nullptr);
    if (paths == PathInErrors::Hidden) return Error{reason};
    return Error{"cannot read audio file " + path + ": " + reason};
  }
  auto taken = sound->takeInfo(paths == PathInErrors::Hidden ? "the file" : path);
  if (!taken) return Error{taken.error()};
  return sound;
}

Result<std::unique_ptr<SoundFile>> SoundFile::openMemory(std::span<const std::uint8_t> bytes) {
  std::unique_ptr<SoundFile> sound(new SoundFile());
  sound->memory_ = std::make_unique<ByteStream>();
  sound->memory_->bytes = bytes;
  // One table serves all files, since the state of each travels in the user pointer.
  static SF_VIRTUAL_IO io{memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};
  SF_INFO info{};
  // The ByteStream lives on the heap so that its address stays valid for libsndfile as long as the
  // SoundFile exists.
  sound->file_ = sf_open_virtual(&io, SFM_READ, &info, sound->memory_.get());
  if (!sound->file_) {
    return Error{std::string("cannot decode audio data (") + std::to_string(bytes.size()) +
                 " bytes): " + sf_strerror(nullptr)};
  }
  auto taken = sound->takeInfo("audio data");
  if (!taken) return Error{taken.error()};
  return sound;
}

// Asks the open handle itself, so both ways of opening share this code; `what` is used only in the
// error text.
Result<std::monostate> SoundFile::takeInfo(const std::string& what) {
  SF_INFO info{};
  sf_command(file_, SFC_GET_CURRENT_SF_INFO, &info, sizeof(info));
  channels_ = info.channels;
  sampleRate_ = info.samplerate;
  frames_ = info.frames;
  seekable_ = info.seekable != 0;
  if (channels_ < 1 || sampleRate_ < 1) return Error{what + " has no usable audio stream"};
  return std::monostate{};
}

// The handle closes here while memory_ still exists, as members are destroyed after this body.
SoundFile::~SoundFile() {
  if (file_) sf_close(file_);
}

Result<std::int64_t> SoundFile::read(float* interleaved, std::int64_t frames) {
  const sf_count_t got = sf_readf_float(file_, interleaved, frames);
  // Zero frames can mean the end or a failure; the handle's error state tells them apart.
  if (got <= 0 && sf_error(file_) != SF_ERR_NO_ERROR) {
    return Error{std::string("audio decoding failed: ") + sf_strerror(file_)};
  }
  return static_cast<std::int64_t>(std::max<sf_count_t>(got, 0));
}

bool SoundFile::seek(std::int64_t frame) {
  return seekable_ && sf_seek(file_, frame, SEEK_SET) >= 0;
}

}  // namespace tessaly::audio
