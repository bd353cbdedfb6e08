// The interpreter against the published model's own JavaScript inference on
// the same clips (tests/server/ml/data, made by scripts/poly-golden): every
// frame's sum and every eighth frame whole agree within 1e-4 per value,
// across the join of two windows.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "PolyClips.h"
#include "server/ml/PolyphonicModel.h"

namespace tessaly::server::ml {
namespace {

// Sampled rows are stored in steps of 1/65535, about 1.5e-5, so their rounding stays well inside
// this tolerance.
constexpr double kTolerance = 1e-4;

// Both vectors run over frames first. With a stride of 8, 150 frames give 150 sums but 19 sampled
// rows of `bins` values each.
struct GoldenOutput {
  int bins = 0;
  std::vector<float> frameSums;
  std::vector<float> sampledRows;  // rows of frames 0, stride, 2 × stride…
};

struct Golden {
  int frames = 0;
  int stride = 0;
  GoldenOutput outputs[3];  // notes, onsets, contours
};

// A cursor over the file's bytes in host byte order. It throws instead of reading past the end,
// and copies with memcpy because a value may start at an unaligned offset, such as a 32-bit count
// after an odd number of 16-bit samples.
class Reader {
 public:
  explicit Reader(std::vector<char> bytes) : bytes_(std::move(bytes)) {}
  std::uint32_t u32() { return take<std::uint32_t>(); }
  template <class T>
  T take() {
    if (at_ + sizeof(T) > bytes_.size()) throw std::runtime_error("golden file ends early");
    T value{};
    std::memcpy(&value, bytes_.data() + at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  bool atEnd() const { return at_ == bytes_.size(); }

 private:
  std::vector<char> bytes_;
  std::size_t at_ = 0;
};

// The file holds a tag, the frame count and the stride, then for each output its bin count, one
// float sum per frame and the sampled rows as 16-bit fractions of 1. A file that cannot be opened
// yields no bytes, so the first take() throws.
Golden readGolden(const std::string& name) {
  std::ifstream in(std::string(TESSALY_POLY_TEST_DATA) + "/" + name + ".golden", std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Reader reader(std::move(bytes));
  if (reader.take<std::uint32_t>() != 0x31475054u)
    throw std::runtime_error(name + ".golden is not a golden file");
  Golden golden;
  golden.frames = static_cast<int>(reader.u32());
  golden.stride = static_cast<int>(reader.u32());
  for (auto& output : golden.outputs) {
    output.bins = static_cast<int>(reader.u32());
    for (int f = 0; f < golden.frames; ++f) output.frameSums.push_back(reader.take<float>());
    for (int f = 0; f < golden.frames; f += golden.stride)
      for (int b = 0; b < output.bins; ++b)
        output.sampledRows.push_back(reader.take<std::uint16_t>() / 65535.0f);
  }
  // Leftover bytes mean the writer and this reader disagree about the layout, even if every value
  // so far could be read.
  EXPECT_TRUE(reader.atEnd());
  return golden;
}

// The load runs on the first call and its result is kept for the whole process, a failure
// included; null tells the test to skip.
std::shared_ptr<const PolyphonicModel> bundledModel() {
  static auto model = PolyphonicModel::load(bundledModelFolder());
  return model ? *model : nullptr;
}

// The sum check covers every frame, but errors of opposite sign can cancel in it, so the sampled
// rows are also compared bin by bin. `ours` holds its frames back to back, `golden.bins` values
// each. A failed ASSERT leaves just this function, and the caller goes on to the next output.
void expectMatches(const GoldenOutput& golden, const std::vector<float>& ours, int frames, int stride,
                   const char* what) {
  int worstFrame = -1;
  double worst = 0.0;
  for (int f = 0; f < frames; ++f) {
    double sum = 0.0;
    for (int b = 0; b < golden.bins; ++b) sum += ours[static_cast<std::size_t>(f) * golden.bins + b];
    // Dividing by the bin count turns the sum's error into a mean per bin: 0.0044 over 88 bins is
    // 0.00005.
    const double error = std::abs(sum - golden.frameSums[f]) / golden.bins;
    if (error > worst) worst = error, worstFrame = f;
  }
  EXPECT_LE(worst, kTolerance) << what << ": mean error of frame " << worstFrame;
  // `at` moves through the sampled rows without gaps while f jumps by the stride in our output.
  std::size_t at = 0;
  for (int f = 0; f < frames; f += stride)
    for (int b = 0; b < golden.bins; ++b, ++at)
      ASSERT_NEAR(ours[static_cast<std::size_t>(f) * golden.bins + b], golden.sampledRows[at], kTolerance)
          << what << " at frame " << f << ", bin " << b;
}

class PolyGolden : public testing::TestWithParam<const char*> {};

TEST_P(PolyGolden, MatchesThePublishedInference) {
  const auto model = bundledModel();
  if (!model) GTEST_SKIP() << "the transcription model is not installed (scripts/setup installs it)";
  const std::string name = GetParam();
  const Golden golden = readGolden(name);
  // The parameter names both the golden file and the clip. Any name but "chords" gets the line, so
  // a further clip needs its own branch here.
  const auto clip = name == "chords" ? test::chordsClip() : test::lineClip();
  const Posteriorgrams ours = model->infer(clip);
  // The published inference stops at 86 frames per second of audio; ours keeps
  // every frame up to the end, so it has at least as many.
  ASSERT_GE(ours.frames, golden.frames);
  ASSERT_GT(golden.frames, 142) << "the clip must span two windows";
  expectMatches(golden.outputs[0], ours.notes, golden.frames, golden.stride, "notes");
  expectMatches(golden.outputs[1], ours.onsets, golden.frames, golden.stride, "onsets");
  expectMatches(golden.outputs[2], ours.contours, golden.frames, golden.stride, "contours");
}

INSTANTIATE_TEST_SUITE_P(Clips, PolyGolden, testing::Values("chords", "line"));

}  // namespace
}  // namespace tessaly::server::ml
