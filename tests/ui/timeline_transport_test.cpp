/*
 * Runs the timeline's transport one frame at a time and checks its effect on the playhead, voices,
 * meters and vertical scroll; the last two tests call the meter and scrub formulas directly. A
 * test adds stems as paused voices, edits the workspace state, seeks with placeAt() and calls
 * onFrame(), then reads back state, positions or rendered samples. Because the voices are paused,
 * no time passes between placeAt() and the frame, so the expected numbers hold exactly.
 */
#include <gtest/gtest.h>

#include "OfflineWorkspace.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <cmath>

#include "app/workspace/DawAudioController.h"
#include "app/workspace/TessalyDAWState.h"
#include "audio/wav/WavWriter.h"
#include "core/timeline/TimelineRules.h"
#include "ui/timeline/ScrollPosition.h"
#include "ui/timeline/TimelineTransport.h"

namespace tessaly {
namespace {

// Stems of ten seconds of a constant level on an offline engine; a test puts
// the reference voice where it wants and runs one frame.
class TimelineTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::startOfflineEngine(engine));
    workspace = test::quietWorkspace(engine, docs.path());
    transport = std::make_unique<TimelineTransport>(*workspace, notes, &scrollX, &scrollY);
    const std::vector<float> samples(10 * audio::kWavSampleRate, 0.5f);
    wav = audio::encodeWav(samples);
    s().isPlaying = true;
  }
  // Undoes SetUp() in reverse: the transport was built on the workspace and the workspace on the
  // engine, so each goes before what it stands on.
  void TearDown() override {
    transport.reset();
    workspace.reset();
    engine.deinit();
  }
  TessalyDAWStateBase& s() { return workspace->base; }

  // position() and heardLevel() look the voice up in stemHandles and dereference the result
  // unchecked, so a key has to be added here first.
  audio::VoiceHandle addStem(const std::string& key) {
    const auto source = engine.loadMemory(key, wav);
    EXPECT_TRUE(source.ok());
    const auto voice = engine.play(*source, /*paused=*/true);
    EXPECT_TRUE(voice.ok());
    workspace->stemSources.set(key, *source);
    s().stemHandles.set(key, *voice);
    return *voice;
  }
  void placeAt(double seconds) {
    for (const auto& [key, handle] : s().stemHandles) engine.seek(handle, seconds);
  }
  double position(const std::string& key) { return *engine.getPosition(*s().stemHandles.find(key)); }
  // The level a voice alone adds to the output after a frame set its gain.
  double heardLevel(const std::string& key) {
    const audio::VoiceHandle voice = *s().stemHandles.find(key);
    engine.setPause(voice, false);
    // The other voices are paused, so the mix holds this one alone. Rendering moves it on by 4096
    // frames; call placeAt() again before the next frame.
    const auto out = engine.render(4096);
    engine.setPause(voice, true);
    double sum = 0;
    // Samples are interleaved in pairs and 2 * i picks one channel. Only the last 512 frames
    // count, so a gain still settling at the start stays out of the average.
    for (int i = 3584; i < 4096; ++i) sum += std::abs((*out)[static_cast<std::size_t>(2 * i)]);
    return sum / 512;
  }

  audio::AudioEngine engine;
  QTemporaryDir docs;
  std::unique_ptr<TessalyDAWState> workspace;
  ScrollPosition scrollX;
  ScrollPosition scrollY;
  NoteView notes;
  std::unique_ptr<TimelineTransport> transport;
  std::vector<std::uint8_t> wav;
};

TEST_F(TimelineTransportTest, ShowsThePlayheadBehindTheEngine) {
  addStem("vocals");
  placeAt(2.0);
  transport->onFrame();
  // The shown time trails the voice by 0.1 s: 2.0 - 0.1 = 1.9.
  EXPECT_NEAR(transport->playhead(), 1.9, 1e-3);
  EXPECT_NEAR(s().playheadTime, 1.9, 1e-3);
}

TEST_F(TimelineTransportTest, WrapsAtTheLoopEnd) {
  addStem("vocals");
  s().loopEnabled = true;
  s().loopStart = 1.0;
  s().loopEnd = 2.0;
  placeAt(2.5);
  transport->onFrame();
  // The voice itself goes to the loop start; the shown time still trails it, so 0.9 lies before
  // the loop.
  EXPECT_NEAR(position("vocals"), 1.0, 1e-3);
  EXPECT_NEAR(transport->playhead(), 0.9, 1e-3);
}

TEST_F(TimelineTransportTest, StopsAtTheTrimEndButNotWithoutATrim) {
  addStem("vocals");
  s().trimStart = 0.5;
  placeAt(3.2);
  transport->onFrame();  // trimEnd 9999: no trim
  EXPECT_TRUE(s().isPlaying);

  s().trimEnd = 3.0;
  transport->onFrame();
  // Stopping takes the voice and both playheads to the trim start itself, without the 0.1 s lag of
  // playback.
  EXPECT_FALSE(s().isPlaying);
  EXPECT_DOUBLE_EQ(s().playheadTime, 0.5);
  EXPECT_DOUBLE_EQ(transport->playhead(), 0.5);
  EXPECT_NEAR(position("vocals"), 0.5, 1e-3);
}

TEST_F(TimelineTransportTest, JumpsToZeroWhenNoVoiceIsLeft) {
  s().playheadTime = 4.0;
  QSignalSpy jumped(workspace.get(), &TessalyDAWState::playheadJumped);
  transport->onFrame();
  EXPECT_FALSE(s().isPlaying);
  EXPECT_DOUBLE_EQ(s().playheadTime, 0.0);
  EXPECT_EQ(jumped.count(), 1);
}

TEST_F(TimelineTransportTest, CutsMuteTheirStemAndDrumCutsMuteEveryPiece) {
  for (const char* key : {"drums", "kick", "snare", "vocals"}) addStem(key);
  // The span 1.0 to 2.0 holds the meter time, so kick and snare fall silent without cuts of their
  // own.
  s().cutRegions["drums"] = {{1.0, 2.0}};
  placeAt(1.52);  // meter time 1.5
  transport->onFrame();
  EXPECT_LT(heardLevel("kick"), 1e-4);
  EXPECT_LT(heardLevel("snare"), 1e-4);
  EXPECT_LT(heardLevel("drums"), 1e-4);  // the bus voice is always silent
  EXPECT_GT(heardLevel("vocals"), 0.1);

  s().cutRegions.erase("drums");
  s().cutRegions["kick"] = {{1.0, 3.0}};
  placeAt(1.52);
  transport->onFrame();
  EXPECT_LT(heardLevel("kick"), 1e-4);
  EXPECT_GT(heardLevel("snare"), 0.1);
}

TEST_F(TimelineTransportTest, MetersFollowTheEnvelopeAndTheFader) {
  addStem("vocals");
  std::vector<double> envelope(20, 0.0);
  envelope[15] = 0.1;  // −20 dBFS at 1.5 s
  s().getChannelState("vocals").rmsEnvelope = envelope;
  s().getChannelState("vocals").volume = 0.5;
  placeAt(1.52);
  transport->onFrame();
  // Envelope entries are 0.1 s apart, so entry 15 is read. On a 48 dB scale -20 dBFS gives 28 / 48
  // = 0.583, and the fader halves it to 0.292.
  EXPECT_NEAR(*s().meterLevels.find("vocals"), 28.0 / 48.0 * 0.5, 1e-6);
}

TEST_F(TimelineTransportTest, TheMasterMeterShowsTheTracksTogetherAfterItsFader) {
  std::vector<double> envelope(20, 0.0);
  envelope[15] = 0.1;  // −20 dBFS at 1.5 s on each track
  for (const char* key : {"vocals", "bass"}) {
    addStem(key);
    s().getChannelState(key).rmsEnvelope = envelope;
  }
  // Two tracks at −20 dBFS add up to −17 dBFS, shown after the master fader.
  const double together = (48.0 + 10.0 * std::log10(2 * 0.01)) / 48.0;
  struct Case {
    double volume;
    bool muted;
    double expected;
  };
  // Powers add, not levels: 0.01 per track makes 0.02, about -17 dBFS or 0.646 on the meter. The
  // fader at 0.5 gives 0.323, and mute gives 0 even with the fader at 1.
  for (const Case& c : {Case{1.0, false, together}, Case{0.5, false, 0.5 * together}, Case{1.0, true, 0.0}}) {
    ChannelState& master = s().getChannelState("master");
    master.volume = c.volume;
    master.isMuted = c.muted;
    placeAt(1.52);
    transport->onFrame();
    EXPECT_NEAR(*s().meterLevels.find("master"), c.expected, 1e-6) << c.volume << " " << c.muted;
  }
}

TEST_F(TimelineTransportTest, EasesTheViewTowardsTheSungRegister) {
  addStem("vocals");
  s().activeStem = "vocals";
  s().zoomY = 10;
  // At 2 s only the C3 sounds; the B1 ended before.
  s().allStemsNotes.set(
      "vocals", NoteList{NoteRecord(Json{{"start_time", 0.0}, {"end_time", 1.0}, {"actual_midi", 35.0}}),
                         NoteRecord(Json{{"start_time", 1.0}, {"end_time", 3.0}, {"actual_midi", 48.0}})});
  scrollY.setAttached(true);
  scrollY.setMetrics(2000, 300);
  // Row top plus half of the 10 px row, minus half of the 300 px view. With a top row of 84 this
  // would be 360 + 5 - 150 = 215.
  const double target = (s().timelineMaxMidi() - 48) * 10.0 + 5.0 - 150.0;  // C3's row centred
  ASSERT_GT(target, 10.0);
  placeAt(2.0);

  // Each frame goes 15 % of the way that is left.
  transport->onFrame();
  EXPECT_NEAR(scrollY.offset(), 0.15 * target, 1e-9);
  transport->onFrame();
  EXPECT_NEAR(scrollY.offset(), 0.15 * target + 0.15 * (target - 0.15 * target), 1e-9);
  // Within a pixel of it the view stays.
  scrollY.jumpTo(target - 0.8);
  transport->onFrame();
  EXPECT_DOUBLE_EQ(scrollY.offset(), target - 0.8);
}

// The scale runs from 0 at -48 dBFS to 1 at 0 dBFS; 0.001 is -60 dBFS and clamps to 0. An entry
// covers 0.1 s, so 0.05 still reads entry 0.
TEST(TimelineRules, MeterLevels) {
  EXPECT_EQ(calculateAudioLevel({}, 0.5), 0.0);
  EXPECT_EQ(calculateAudioLevel({1.0}, 0.15), 0.0);  // beyond the envelope
  EXPECT_EQ(calculateAudioLevel({0.001}, 0.0), 0.0);
  EXPECT_EQ(calculateAudioLevel({std::pow(10.0, -48.0 / 20.0)}, 0.0), 0.0);
  EXPECT_DOUBLE_EQ(calculateAudioLevel({1.0}, 0.05), 1.0);
}

// The result is (p + o) / 100, with o the playhead's place inside the view: (100 + 100) / 100 = 2,
// (1000 + 200) / 100 = 12 and (2000 + 800) / 100 = 28.
TEST(TimelineRules, ScrubKeepsThePlayheadReachableAtBothEnds) {
  // Extent 2000 px, view 800 px, 100 px/s, 28 s.
  EXPECT_DOUBLE_EQ(scrubTime(0, 2000, 800, 100, 28), 0.0);
  EXPECT_DOUBLE_EQ(scrubTime(100, 2000, 800, 100, 28), 2.0);    // near the start: o = p
  EXPECT_DOUBLE_EQ(scrubTime(1000, 2000, 800, 100, 28), 12.0);  // middle: o = V/4
  EXPECT_DOUBLE_EQ(scrubTime(2000, 2000, 800, 100, 28), 28.0);  // the end of the canvas
}

}  // namespace
}  // namespace tessaly
