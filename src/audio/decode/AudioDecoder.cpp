/*
 * Turns an encoded file or memory image into interleaved float samples at a requested rate.
 * decodeMemory and decodeFile only open the source; decodeAll then reads it block by block, checks
 * its length, cuts it to at most two channels and passes it to resample. The whole file is held in
 * memory, and the first error ends the work with no partial audio returned.
 */
#include "audio/decode/AudioDecoder.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>

#include "audio/decode/SoundFile.h"

namespace tessaly::audio {

namespace {

constexpr std::int64_t kReadFrames = 16384;

// Keeps the first two channels of a file with more.
void keepFirstTwoChannels(std::vector<float>& samples, int channels) {
  // Works in place, front to back: with 6 channels, frame 1 moves from indexes 6 and 7 to 2 and 3.
  // A write never lands on a sample still to be read, because the target index is at most the
  // source index.
  const size_t frames = samples.size() / static_cast<size_t>(channels);
  for (size_t f = 0; f < frames; ++f) {
    samples[2 * f] = samples[f * static_cast<size_t>(channels)];
    samples[2 * f + 1] = samples[f * static_cast<size_t>(channels) + 1];
  }
  samples.resize(frames * 2);
}

// True when a file delivered clearly fewer frames than its header promised:
// compressed formats cut short decode what they have and then stop.
bool endedEarly(std::int64_t delivered, std::int64_t promised) {
  // Tolerates a shortfall of 1 % or 4096 frames, whichever is larger: of 1000000 promised frames,
  // 990000 pass and 989999 do not. A header without a frame count is never judged.
  return promised > 0 && delivered < promised - std::max<std::int64_t>(promised / 100, 4096);
}

}  // namespace

Result<DecodedAudio> decodeAll(SoundFile& file, int targetRate) {
  DecodedAudio audio;
  audio.sampleRate = file.sampleRate();
  const int channels = file.channels();
  std::vector<float> all;
  // The header's count only sizes the reservation; the loop runs until a read returns 0.
  if (file.frames() > 0) all.reserve(static_cast<size_t>(file.frames() * channels));
  std::vector<float> block(static_cast<size_t>(kReadFrames * channels));
  std::int64_t delivered = 0;
  for (;;) {
    auto got = file.read(block.data(), kReadFrames);
    if (!got) return Error{got.error()};
    if (*got == 0) break;
    all.insert(all.end(), block.begin(), block.begin() + *got * channels);
    delivered += *got;
  }
  if (endedEarly(delivered, file.frames())) {
    return Error{"audio data ends early (" + std::to_string(delivered) + " of " +
                 std::to_string(file.frames()) + " frames): the file is truncated or damaged"};
  }
  if (channels > 2) keepFirstTwoChannels(all, channels);
  audio.channels = std::min(channels, 2);
  audio.samples = std::move(all);
  return resample(std::move(audio), targetRate);
}

Result<DecodedAudio> decodeMemory(std::span<const std::uint8_t> bytes, int targetRate) {
  auto file = SoundFile::openMemory(bytes);
  if (!file) return Error{file.error()};
  return decodeAll(**file, targetRate);
}

Result<DecodedAudio> decodeFile(const std::string& path, int targetRate, PathInErrors paths) {
  auto file = SoundFile::openPath(path, paths);
  if (!file) return Error{file.error()};
  return decodeAll(**file, targetRate);
}

Result<DecodedAudio> resample(DecodedAudio audio, int targetRate) {
  // Empty audio has nothing to convert and just takes the new rate.
  if (audio.sampleRate == targetRate || audio.samples.empty()) {
    audio.sampleRate = targetRate;
    return audio;
  }
  const double ratio = static_cast<double>(targetRate) / audio.sampleRate;
  const std::int64_t inFrames = audio.frames();
  // Spare room for rounding: 1000 frames from 22050 to 44100 Hz get 2016 frames of space.
  const auto outCapacity = static_cast<std::int64_t>(std::ceil(inFrames * ratio)) + 16;
  std::vector<float> out(static_cast<size_t>(outCapacity * audio.channels));
  SRC_DATA data{};
  data.data_in = audio.samples.data();
  data.input_frames = static_cast<long>(inFrames);
  data.data_out = out.data();
  data.output_frames = static_cast<long>(outCapacity);
  data.src_ratio = ratio;
  data.end_of_input = 1;
  const int status = src_simple(&data, SRC_SINC_FASTEST, audio.channels);
  if (status != 0) return Error{std::string("resampling failed: ") + src_strerror(status)};
  // Cuts the buffer to the frames the converter really produced.
  out.resize(static_cast<size_t>(data.output_frames_gen * audio.channels));
  audio.samples = std::move(out);
  audio.sampleRate = targetRate;
  return audio;
}

}  // namespace tessaly::audio
