/*
 * Runs a piece of audio through Rubber Band twice: once to study it, once to process it. The
 * interleaved input is split into one plane per channel, which is the layout the library takes,
 * and forEachBlock serves both passes so they see identical blocks. Output is collected as it
 * becomes available and interleaved again at the requested length.
 */
#include "server/render/PitchShifter.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>

namespace tessaly::server::render {
namespace {

using RubberBand::RubberBandStretcher;

// Must match what setMaxProcessSize is told, as no block passed to the stretcher may be larger.
constexpr std::size_t kBlockFrames = 4096;

RubberBandStretcher::Options optionsFor(ProcessingMode mode) {
  RubberBandStretcher::Options options = RubberBandStretcher::OptionProcessOffline;
  if (mode == ProcessingMode::advanced)
    options |= RubberBandStretcher::OptionEngineFiner | RubberBandStretcher::OptionFormantPreserved;
  else
    options |= RubberBandStretcher::OptionEngineFaster;
  return options;
}

// Feeds every frame to `feed(pointers, count, final)`, one block at a time.
template <class Feed>
void forEachBlock(const std::vector<std::vector<float>>& planes, Feed&& feed) {
  const std::size_t frames = planes.front().size();
  std::vector<const float*> pointers(planes.size());
  // 10000 frames go out as 4096, 4096 and 1808, the last one flagged final. Empty input still
  // makes one call, with count 0 and final set, so the stretcher learns that the input has ended.
  for (std::size_t at = 0; at < frames || at == 0; at += kBlockFrames) {
    const std::size_t count = std::min(kBlockFrames, frames - at);
    for (std::size_t c = 0; c < planes.size(); ++c) pointers[c] = planes[c].data() + at;
    feed(pointers.data(), count, at + count >= frames);
    if (frames == 0) break;
  }
}

}  // namespace

std::vector<float> shiftAndStretch(const std::vector<float>& interleaved, int channels, int sampleRate,
                                   const ShiftRequest& request, std::int64_t outFrames) {
  const auto channelCount = static_cast<std::size_t>(channels);
  const std::size_t frames = interleaved.size() / channelCount;
  std::vector<std::vector<float>> planes(channelCount, std::vector<float>(frames));
  for (std::size_t f = 0; f < frames; ++f)
    for (std::size_t c = 0; c < channelCount; ++c) planes[c][f] = interleaved[f * channelCount + c];

  // Time ratio comes before pitch scale here, the reverse of their order in ShiftRequest; both are
  // doubles, so a swap would compile unnoticed.
  RubberBandStretcher stretcher(static_cast<std::size_t>(sampleRate), channelCount, optionsFor(request.mode),
                                request.timeRatio, request.pitchScale);
  // The duration is in frames per channel, and it has to be set before the first call to study.
  stretcher.setExpectedInputDuration(frames);
  stretcher.setMaxProcessSize(kBlockFrames);
  forEachBlock(planes, [&](const float* const* in, std::size_t count, bool final) {
    stretcher.study(in, count, final);
  });

  std::vector<std::vector<float>> out(channelCount);
  std::vector<std::vector<float>> chunk(channelCount);
  std::vector<float*> chunkPointers(channelCount);
  const auto collect = [&] {
    // available() gives 0 when more input is needed and -1 once everything has been read, so
    // testing for > 0 ends the loop in both cases.
    for (int available = stretcher.available(); available > 0; available = stretcher.available()) {
      for (std::size_t c = 0; c < channelCount; ++c) {
        chunk[c].resize(static_cast<std::size_t>(available));
        chunkPointers[c] = chunk[c].data();
      }
      // retrieve reports how many frames it delivered; just those are appended, not the whole
      // chunk.
      const std::size_t got = stretcher.retrieve(chunkPointers.data(), static_cast<std::size_t>(available));
      for (std::size_t c = 0; c < channelCount; ++c)
        out[c].insert(out[c].end(), chunk[c].begin(), chunk[c].begin() + static_cast<std::ptrdiff_t>(got));
    }
  };
  forEachBlock(planes, [&](const float* const* in, std::size_t count, bool final) {
    stretcher.process(in, count, final);
    collect();
  });
  // Picks up whatever is still waiting after the final block.
  collect();

  // A negative request counts as 0. The zeroed result supplies the padding when the stretcher
  // yields fewer frames than wanted, and any surplus is left out.
  const auto wanted = static_cast<std::size_t>(std::max<std::int64_t>(outFrames, 0));
  std::vector<float> result(wanted * channelCount, 0.f);
  for (std::size_t c = 0; c < channelCount; ++c) {
    const std::size_t kept = std::min(wanted, out[c].size());
    for (std::size_t f = 0; f < kept; ++f) result[f * channelCount + c] = out[c][f];
  }
  return result;
}

}  // namespace tessaly::server::render
