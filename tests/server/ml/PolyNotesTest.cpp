// Notes made from the model's output on synthesised audio: a chord comes
// back as its notes at their times, and a bent note carries its bend.

#include <gtest/gtest.h>

#include "PolyClips.h"
#include "server/ml/PolyNotes.h"

namespace tessaly::server::ml {
namespace {

std::shared_ptr<const PolyphonicModel> bundledModel() {
  static auto model = PolyphonicModel::load(bundledModelFolder());
  return model ? *model : nullptr;
}

#define REQUIRE_MODEL()              \
  const auto model = bundledModel(); \
  if (!model) GTEST_SKIP() << "the transcription model is not installed (scripts/setup installs it)"

TEST(PolyNotes, AChordComesBackAsItsNotes) {
  REQUIRE_MODEL();
  std::vector<test::ToneNote> tones;
  for (const int midi : {60, 64, 67}) tones.push_back({double(midi), 0.5, 1.0, 0.25, 6, 1.3, 1.2});
  const Posteriorgrams output = model->infer(test::render(tones, 2.5));
  const auto records = noteRecords(createNotes(output), output);
  ASSERT_EQ(records.size(), 3u) << records.dump();
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(records[i].dump());
    EXPECT_NEAR(records[i]["actual_midi"].get<double>(), tones[i].midi, 0.3);
    EXPECT_NEAR(records[i]["start_time"].get<double>(), 0.5, 0.05);
    EXPECT_NEAR(records[i]["end_time"].get<double>(), 1.5, 0.12);
    EXPECT_GT(records[i]["amplitude"].get<double>(), 0.3);
  }
}

TEST(PolyNotes, ABentNoteCarriesItsBend) {
  REQUIRE_MODEL();
  // E4 held for 1.2 s, rising 70 cents over its last 0.6 s.
  test::ToneNote bent{64, 0.3, 1.2, 0.4, 6, 1.3, 0.8};
  bent.bendCents = 70.0;
  bent.bendStart = 0.6;
  const Posteriorgrams output = model->infer(test::render({bent}, 2.0));
  const auto records = noteRecords(createNotes(output), output);
  ASSERT_FALSE(records.empty());
  const auto& note = records[0];
  SCOPED_TRACE(note.dump());
  EXPECT_NEAR(note["start_time"].get<double>(), 0.3, 0.05);
  EXPECT_GT(note["end_time"].get<double>(), 1.3);
  const auto& bends = note["pitch_bends"];
  ASSERT_GT(bends.size(), 80u);
  // Steady for its first half, then rising by about the bend.
  const std::size_t quarter = bends.size() / 4;
  const double early = bends[quarter].get<double>(), late = bends[bends.size() - 6].get<double>();
  EXPECT_GT(late - early, 45.0);
  EXPECT_LT(late - early, 95.0);
}

}  // namespace
}  // namespace tessaly::server::ml
