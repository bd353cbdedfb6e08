/*
 * Turns a sound file into stereo float at a target rate. File blocks are brought to two channels
 * in input_, and read() copies them out directly or sends them through libsamplerate when the
 * rates differ. inputOffset_ and inputFrames_ bound the unused part of the block, which carries
 * over from one read() to the next until seek() discards it.
 */
#include "audio/stream/StreamDecoder.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessaly::audio {

namespace {
constexpr int kInputBlockFrames = 2048;
}

Result<std::unique_ptr<StreamDecoder>> StreamDecoder::open(const std::string& path, int targetRate) {
  auto file = SoundFile::openPath(path);
  if (!file) return Error{file.error()};
  std::unique_ptr<StreamDecoder> decoder(new StreamDecoder());
  decoder->file_ = std::move(*file);
  // Output rate over input rate, the form src_ratio needs. A 48000 Hz file played at 44100 gets
  // 0.91875, so 96000 file frames become 88200.
  decoder->ratio_ = static_cast<double>(targetRate) / decoder->file_->sampleRate();
  decoder->lengthFrames_ =
      static_cast<std::int64_t>(std::llround(decoder->file_->frames() * decoder->ratio_));
  decoder->fileBlock_.resize(static_cast<size_t>(kInputBlockFrames * decoder->file_->channels()));
  decoder->input_.resize(static_cast<size_t>(kInputBlockFrames * 2));
  if (decoder->file_->sampleRate() != targetRate) {
    int error = 0;
    decoder->resampler_ = src_new(SRC_SINC_FASTEST, 2, &error);
    if (!decoder->resampler_) return Error{std::string("cannot start the resampler: ") + src_strerror(error)};
  }
  return decoder;
}

StreamDecoder::~StreamDecoder() {
  if (resampler_) src_delete(resampler_);
}

// `frames` must not exceed kInputBlockFrames, the size open() gave both buffers. Mono goes to both
// sides; channels past the second are dropped.
Result<int> StreamDecoder::readFileAsStereo(int frames) {
  auto got = file_->read(fileBlock_.data(), frames);
  if (!got) return Error{got.error()};
  const int n = static_cast<int>(*got);
  const int channels = file_->channels();
  for (int f = 0; f < n; ++f) {
    const float* in = &fileBlock_[static_cast<size_t>(f * channels)];
    input_[static_cast<size_t>(2 * f)] = in[0];
    input_[static_cast<size_t>(2 * f + 1)] = channels > 1 ? in[1] : in[0];
  }
  return n;
}

Result<int> StreamDecoder::read(float* stereo, int frames) {
  int produced = 0;
  while (produced < frames) {
    if (inputOffset_ == inputFrames_ && !fileEnded_) {
      auto got = readFileAsStereo(kInputBlockFrames);
      if (!got) return Error{got.error()};
      inputFrames_ = *got;
      inputOffset_ = 0;
      // A short block is not the end, only an empty one is; after it no refill is tried until
      // seek().
      fileEnded_ = *got == 0;
    }
    if (!resampler_) {
      const int take = std::min(frames - produced, inputFrames_ - inputOffset_);
      if (take == 0) break;
      std::memcpy(stereo + 2 * produced, &input_[static_cast<size_t>(2 * inputOffset_)],
                  sizeof(float) * 2 * static_cast<size_t>(take));
      inputOffset_ += take;
      produced += take;
      continue;
    }
    SRC_DATA data{};
    data.data_in = &input_[static_cast<size_t>(2 * inputOffset_)];
    data.input_frames = inputFrames_ - inputOffset_;
    data.data_out = stereo + 2 * produced;
    data.output_frames = frames - produced;
    data.src_ratio = ratio_;
    // Makes the resampler give out the frames its filter still holds; the loop then runs on empty
    // input until nothing more comes.
    data.end_of_input = fileEnded_ ? 1 : 0;
    const int status = src_process(resampler_, &data);
    if (status != 0) return Error{std::string("resampling failed: ") + src_strerror(status)};
    inputOffset_ += static_cast<int>(data.input_frames_used);
    produced += static_cast<int>(data.output_frames_gen);
    if (fileEnded_ && data.output_frames_gen == 0) break;
  }
  return produced;
}

void StreamDecoder::seek(std::int64_t frame) {
  const auto fileFrame = static_cast<std::int64_t>(std::llround(static_cast<double>(frame) / ratio_));
  // A refused seek counts as the end of the file, so read() does not continue from a wrong place.
  fileEnded_ = !file_->seek(std::clamp<std::int64_t>(fileFrame, 0, file_->frames()));
  inputFrames_ = inputOffset_ = 0;
  // The filter still remembers audio from before the jump, which would bleed into the new
  // position.
  if (resampler_) src_reset(resampler_);
}

}  // namespace tessaly::audio

namespace tessaly::audio {

Result<std::monostate> StreamDecoder::verifyReadable() {
  const std::int64_t frames = file_->frames();
  const std::int64_t tail = std::min<std::int64_t>(frames, kInputBlockFrames);
  auto first = file_->read(fileBlock_.data(), std::min<std::int64_t>(frames, kInputBlockFrames));
  if (!first) return Error{first.error()};
  if (frames > 0 && *first == 0) return Error{"the audio data cannot be decoded"};
  if (frames > 0) {
    if (!file_->seek(frames - tail))
      return Error{"the audio data ends early: the file is truncated or damaged"};
    auto last = file_->read(fileBlock_.data(), tail);
    if (!last) return Error{last.error()};
    // Up to half of the tail may be missing: with 2048 frames asked for, 1024 are enough.
    if (*last < tail / 2) return Error{"the audio data ends early: the file is truncated or damaged"};
  }
  // The probes above moved the file position without going through input_, so rewind for the first
  // read().
  seek(0);
  return std::monostate{};
}

}  // namespace tessaly::audio
