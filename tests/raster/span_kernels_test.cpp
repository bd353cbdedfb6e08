// The span kernels of every set the processor runs give Blend.h's pixels
// exactly: whole groups of lanes and the ragged ends, opaque targets and
// premultiplied ones, with and without coverage; they leave the coverage
// bytes cleared and nothing past the row touched.

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <vector>

#include "raster/Blend.h"
#include "raster/Kernels.h"

namespace tessaly::raster {
namespace {

struct Case {
  int count;
  bool opaque;
};

// How a case reads in the test list (not as the struct's bytes).
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.count << (c.opaque ? " opaque" : " premultiplied");
}

class SpanKernels : public ::testing::TestWithParam<Case> {
 protected:
  std::vector<std::uint32_t> randomPixels(int count, bool opaque) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(count));
    for (std::uint32_t& p : pixels) {
      const std::uint32_t alpha = opaque ? 255 : random_() % 256;
      // Premultiplied: no channel above its alpha.
      const auto channel = [&] {
        return alpha == 0 ? 0u : static_cast<std::uint32_t>(random_() % (alpha + 1));
      };
      p = (alpha << 24) | (channel() << 16) | (channel() << 8) | channel();
    }
    return pixels;
  }
  std::uint32_t expected(std::uint32_t dst, std::uint32_t src, bool opaque) const {
    return sourceOver(dst, src) | (opaque ? 0xff000000u : 0u);
  }
  std::mt19937 random_{11};
};

TEST_P(SpanKernels, ASpanIsBlendedAsOnePixelAtATime) {
  const auto [count, opaque] = GetParam();
  for (const KernelSet set : availableKernelSets())
    for (const std::uint32_t source : {0x80402010u, 0xFF123456u, 0x0D0D0D0Du, 0x01000000u}) {
      std::vector<std::uint32_t> pixels = randomPixels(count + 2, opaque);
      const std::vector<std::uint32_t> before = pixels;
      kernelsFor(set).blendSpan(pixels.data() + 1, count, source, opaque);
      EXPECT_EQ(pixels.front(), before.front()) << kernelSetName(set);
      EXPECT_EQ(pixels.back(), before.back()) << kernelSetName(set);
      for (int i = 1; i <= count; ++i)
        ASSERT_EQ(pixels[i], expected(before[i], source, opaque))
            << kernelSetName(set) << " " << std::hex << source << " at " << i;
    }
}

TEST_P(SpanKernels, CoverageScalesTheSourceAndIsCleared) {
  const auto [count, opaque] = GetParam();
  const std::uint32_t source = 0xB3B3B3B3;  // white at 70 %, premultiplied
  for (const KernelSet set : availableKernelSets()) {
    // One pixel more than the row: the kernel must leave it alone.
    std::vector<std::uint32_t> pixels = randomPixels(count + 1, opaque);
    const std::vector<std::uint32_t> before = pixels;
    std::vector<std::uint8_t> cover(static_cast<std::size_t>(count) + 1, 255);
    for (int i = 0; i < count; ++i) cover[i] = i % 5 == 0 ? 0 : i % 5 == 1 ? 255 : random_() % 256;
    const std::vector<std::uint8_t> asked = cover;
    kernelsFor(set).blendCoverage(pixels.data(), cover.data(), count, source, opaque);
    for (int i = 0; i < count; ++i) {
      const std::uint32_t scaled = asked[i] == 255 ? source : byteMul(source, asked[i]);
      const std::uint32_t want = asked[i] == 0 ? before[i] : expected(before[i], scaled, opaque);
      ASSERT_EQ(pixels[i], want) << kernelSetName(set) << " cover " << int(asked[i]) << " at " << i;
      EXPECT_EQ(cover[i], 0) << kernelSetName(set) << " " << i;
    }
    EXPECT_EQ(pixels.back(), before.back()) << kernelSetName(set);
    EXPECT_EQ(cover.back(), 255) << kernelSetName(set);
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, SpanKernels,
                         ::testing::Values(Case{0, true}, Case{3, true}, Case{4, false}, Case{7, true},
                                           Case{33, false}, Case{64, true}));

}  // namespace
}  // namespace tessaly::raster
