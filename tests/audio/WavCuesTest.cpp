// Markers written into WAV files as "cue " and "LIST"/"adtl" chunks, read
// back by walking the RIFF chunks, and what the writer refuses.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "audio/wav/WavCues.h"
#include "audio/wav/WavWriter.h"

namespace tessaly::audio::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t u32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// (id, body) of every chunk after "WAVE"; the RIFF size must match the file.
std::vector<std::pair<std::string, Bytes>> chunks(const Bytes& file) {
  EXPECT_EQ(u32(file, 4), file.size() - 8);
  std::vector<std::pair<std::string, Bytes>> out;
  for (std::size_t at = 12; at + 8 <= file.size();) {
    const std::uint32_t size = u32(file, at + 4);
    out.emplace_back(std::string(file.begin() + at, file.begin() + at + 4),
                     Bytes(file.begin() + at + 8, file.begin() + at + 8 + size));
    at += 8 + size + size % 2;
  }
  return out;
}

TEST(WavCues, MarkersBecomeCuePointsWithLabelsAndReplaceOldOnes) {
  const Bytes wav = encodeWav(std::vector<float>(kWavSampleRate, 0.1f));  // 1 s, mono
  auto once = writeWavCues(wav, {{0.5, "Verse"}, {2.0, "Past the end"}});
  ASSERT_TRUE(once.ok()) << once.error();
  // Written again: the old cue chunks are replaced, not added to.
  auto marked = writeWavCues(*once, {{0.25, "Chorus"}, {0.75, "Bridge!"}});
  ASSERT_TRUE(marked.ok()) << marked.error();

  const auto found = chunks(*marked);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].first, "fmt ");
  EXPECT_EQ(found[1].first, "data");
  EXPECT_EQ(found[1].second, Bytes(wav.begin() + 44, wav.end()));  // the audio untouched
  ASSERT_EQ(found[2].first, "cue ");
  const Bytes& cue = found[2].second;
  ASSERT_EQ(u32(cue, 0), 2u);
  for (std::uint32_t i = 0; i < 2; ++i) {
    const std::size_t point = 4 + 24 * i;
    EXPECT_EQ(u32(cue, point), i + 1);
    EXPECT_EQ(std::string(cue.begin() + point + 8, cue.begin() + point + 12), "data");
    EXPECT_EQ(u32(cue, point + 20), i == 0 ? kWavSampleRate / 4 : kWavSampleRate * 3 / 4);
  }
  ASSERT_EQ(found[3].first, "LIST");
  const Bytes& list = found[3].second;
  EXPECT_EQ(std::string(list.begin(), list.begin() + 4), "adtl");
  // "labl", size, cue id, NUL-terminated text, padded to an even length.
  EXPECT_EQ(std::string(list.begin() + 4, list.begin() + 8), "labl");
  EXPECT_EQ(u32(list, 8), 4u + 7u);
  EXPECT_EQ(u32(list, 12), 1u);
  EXPECT_EQ(std::memcmp(list.data() + 16, "Chorus", 7), 0);
  EXPECT_EQ(std::string(list.begin() + 24, list.begin() + 28), "labl");
  EXPECT_EQ(u32(list, 32), 2u);
  EXPECT_EQ(std::memcmp(list.data() + 36, "Bridge!", 8), 0);

  // A cue past the end of the audio sits at its end.
  EXPECT_EQ(u32(chunks(*once)[2].second, 4 + 24 + 20), static_cast<std::uint32_t>(kWavSampleRate));
  // No markers: no cue chunks at all.
  auto bare = writeWavCues(*marked, {});
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(*bare, wav);
}

TEST(WavCues, FilesThatAreNotUsableWavesAreRefused) {
  const Bytes wav = encodeWav(std::vector<float>(100, 0.1f));
  Bytes noFormat = wav;
  std::memcpy(noFormat.data() + 12, "junk", 4);
  Bytes noData = wav;
  std::memcpy(noData.data() + 36, "junk", 4);
  Bytes hugeChunk = wav;
  hugeChunk[16] = 0xff, hugeChunk[17] = 0xff, hugeChunk[18] = 0xff, hugeChunk[19] = 0x7f;  // fmt size
  for (const Bytes& bad : {Bytes{}, Bytes(wav.begin(), wav.begin() + 20),
                           Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0}, noFormat, noData, hugeChunk}) {
    EXPECT_FALSE(writeWavCues(bad, {{0.0, "x"}}).ok()) << bad.size();
  }
}

}  // namespace
}  // namespace tessaly::audio::test
