/*
 * Drives the workspace's audio controller against an engine started by an offline helper, so
 * gains, pause states and positions are read back from the engine or from rendered samples. The
 * fixture owns the engine, a temporary document folder and the workspace. Tests fill the shared
 * state with stems held in memory, written to disk or served by a scripted HTTP server, call the
 * controller, then inspect the state, the engine, the log and the user messages. Loading and
 * playing are coroutines, which the tests block on before looking at results. The workspace is
 * built on the running engine and must be gone before the engine shuts down.
 */
#include <gtest/gtest.h>

#include "OfflineWorkspace.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>

#include "ScriptedHttpServer.h"
#include "app/workspace/DawAudioController.h"
#include "app/workspace/TessalyDAWState.h"
#include "audio/filters/FilterParams.h"
#include "audio/wav/WavWriter.h"
#include "core/mixing/MixingRules.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;

// Four seconds of a constant level: what a voice adds to the mix shows its gain.
std::vector<std::uint8_t> constantWav(float level = 0.5f, double seconds = 4.0) {
  // The product is formed before the cast, so fractional lengths work: half a second gives half a
  // sample rate's worth of values.
  const std::vector<float> samples(static_cast<std::size_t>(seconds * audio::kWavSampleRate), level);
  return audio::encodeWav(samples);
}

// The state's byte maps take shared read-only buffers, so a test's bytes are wrapped once here and
// cannot change afterwards.
SharedBytes shared(std::vector<std::uint8_t> bytes) {
  return std::make_shared<const Bytes>(std::move(bytes));
}

class DawAudioControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here leaves SetUp before the workspace exists. TearDown still runs, and
    // resetting the empty pointer is harmless.
    ASSERT_TRUE(test::startOfflineEngine(engine));
    // The callback receives the message first and its level second. They are joined the other way
    // round, so a test looks for whole lines such as "INFO: ...".
    workspace = std::make_unique<TessalyDAWState>(WorkspaceServices{
        engine, [this](const QString& m, const QString& s) { log << (s + ": " + m); }, docs.path()});
    // The lambda captures the fixture without a context object. The connection ends with the
    // workspace, which TearDown destroys while the fixture is still alive.
    QObject::connect(workspace.get(), &TessalyDAWState::saveConfirmation,
                     [this](const QString& t, bool) { messages << t; });
  }
  void TearDown() override {
    // The workspace works on this engine, so it has to be released while the engine is still
    // running.
    workspace.reset();
    engine.deinit();
  }

  DawAudioController& controller() { return workspace->audio(); }
  TessalyDAWStateBase& s() { return workspace->base; }
  // Blocks until the load has finished. The parameter order differs from the controller's, which
  // takes the server address before the task, so that most tests can leave the address out.
  void load(const QString& stem, const QString& task = "task1", const QString& base = {}) {
    QCoro::waitFor(controller().loadStemPlayerSource(stem, base, task));
  }
  // Mean absolute level of the left channel over `frames`.
  double renderedLevel(int frames = 2048) {
    // The output is interleaved stereo, so frame i has its left sample at index 2 * i.
    const auto out = engine.render(frames);
    EXPECT_TRUE(out.ok());
    double sum = 0;
    for (int i = 0; i < frames; ++i) sum += std::abs((*out)[static_cast<std::size_t>(2 * i)]);
    return sum / frames;
  }
  bool logged(const QString& line) const { return log.contains(line); }
  // The stem must already have a voice: both the handle lookup and the engine's answer are
  // dereferenced unchecked.
  bool paused(const std::string& stem) { return *engine.isPaused(*s().stemHandles.find(stem)); }
  double position(const std::string& stem) { return *engine.getPosition(*s().stemHandles.find(stem)); }

  audio::AudioEngine engine;
  QTemporaryDir docs;
  std::unique_ptr<TessalyDAWState> workspace;
  QStringList log;
  QStringList messages;
};

TEST_F(DawAudioControllerTest, DownloadsAStemIntoTheCacheAndLoadsIt) {
  test::ScriptedHttpServer server;
  const auto wav = constantWav();
  server.handle("GET", R"(/api/stem/([^/]+)/([^/]+))", [&](const httplib::Request&, httplib::Response& res) {
    // The body is WAV data under an ogg content type, and it is cached under an .ogg name. The
    // voice must be valid all the same, so the load cannot depend on the label matching the data.
    res.set_content(std::string(wav.begin(), wav.end()), "audio/ogg");
  });
  server.start();
  load("vocals", "task1", QString::fromStdString(server.baseUrl()));

  EXPECT_EQ(server.lastRequest().target, "/api/stem/task1/vocals?format=ogg");
  const QString cached = docs.filePath("task1_vocals.ogg");
  EXPECT_TRUE(QFile::exists(cached));
  EXPECT_EQ(*s().cachedStemPaths.find("vocals"), cached.toStdString());
  ASSERT_TRUE(s().stemHandles.contains("vocals"));
  EXPECT_TRUE(engine.isValidVoiceHandle(*s().stemHandles.find("vocals")));
  // Loading only prepares the voice. It stays paused until the transport starts it.
  EXPECT_TRUE(paused("vocals"));
  EXPECT_TRUE(s().loadingStems.empty());
  EXPECT_TRUE(
      logged("INFO: Local cache missing for track [vocals]. Streaming from remote node deployment..."));

  // A second load finds the file and streams it without asking the server.
  const auto requests = server.requests().size();
  load("vocals");
  EXPECT_EQ(server.requests().size(), requests);
  EXPECT_TRUE(logged("INFO: Cache verified. Streaming [vocals] directly from storage path: " + cached));
}

// Two sources compete for one stem: a file at level 0.5 and a buffer under the stem's name plus
// "_rendered". The log lines show that the buffer was taken, yet the voice is registered under the
// plain name "vocals".
TEST_F(DawAudioControllerTest, RenderedAudioInMemoryWinsOverTheCachedFile) {
  const QString plain = docs.filePath("plain.wav");
  QFile file(plain);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  const auto wav = constantWav();
  file.write(reinterpret_cast<const char*>(wav.data()), static_cast<qint64>(wav.size()));
  // Closing flushes the data, so the cache entry set next points at a complete file.
  file.close();
  s().cachedStemPaths.set("vocals", plain.toStdString());
  s().stemAudioBytes.set("vocals_rendered", shared(constantWav(0.25f)));

  load("vocals");
  EXPECT_TRUE(logged("INFO: Loading non-destructive rendered audio for track [vocals]..."));
  EXPECT_TRUE(logged("INFO: Loading aligned/cached RAM buffer for track [vocals_rendered]..."));
  EXPECT_TRUE(engine.isValidVoiceHandle(*s().stemHandles.find("vocals")));
}

// With an empty task and nothing cached there is no source left to try. The stem is marked active
// and the transport playing beforehand, so the test can tell that the failure removes the first
// mark and keeps the second.
TEST_F(DawAudioControllerTest, AFailedLoadSaysSoAndRestoresTheTransport) {
  s().activeSources.insert("vocals");
  s().isPlaying = true;
  load("vocals", "");  // no task, no cache
  EXPECT_TRUE(
      logged("ERROR: Audio Layer Processing Failure [Track: vocals]: Cannot fetch stem: no valid server "
             "Task ID or offline cache path available."));
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(
      messages[0],
      "Warning: Audio for vocals could not be located on disk or downloaded. You may need to re-generate "
      "this stem.");
  EXPECT_FALSE(s().activeSources.contains("vocals"));
  EXPECT_TRUE(s().loadingStems.empty());
  EXPECT_TRUE(s().isPlaying);  // it was playing before the load
}

// The pairs put a parent step in the task, a slash in the stem and a bare ".." as the stem. The
// server would answer any stem request, so an empty request list shows that the names are refused
// before the network is used.
TEST_F(DawAudioControllerTest, AServerIdThatIsNotAPlainNameNeverBecomesAPath) {
  test::ScriptedHttpServer server;
  server.handle("GET", R"(/api/stem/.*)",
                [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  server.start();
  for (const auto& [task, stem] :
       {std::pair{"../escape", "vocals"}, std::pair{"task", "a/b"}, std::pair{"t", ".."}}) {
    load(stem, task, QString::fromStdString(server.baseUrl()));
    EXPECT_FALSE(s().cachedStemPaths.contains(stem)) << task << " " << stem;
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(QDir(docs.path()).entryList(QDir::Files).isEmpty());
}

// QCoro tasks start running when called, so the first load is under way when the second one
// begins. The delayed answer keeps it in flight, and a single request proves that the second load
// did not fetch again.
TEST_F(DawAudioControllerTest, ASecondLoadOfALoadingStemDoesNothing) {
  test::ScriptedHttpServer server;
  const auto wav = constantWav();
  server.handle("GET", R"(/api/stem/.*)", [&](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(100ms);
    res.set_content(std::string(wav.begin(), wav.end()), "audio/ogg");
  });
  server.start();
  const QString base = QString::fromStdString(server.baseUrl());
  auto first = controller().loadStemPlayerSource("bass", base, "task1");
  auto second = controller().loadStemPlayerSource("bass", base, "task1");
  QCoro::waitFor(second);
  QCoro::waitFor(first);
  EXPECT_EQ(server.requests().size(), 1u);
}

// A voice's position is the playhead minus the track's nudge. At 2.0 s the late track would be at
// 2 - 3 = -1 and has to wait, while the early one is at 2 + 1 = 3, still inside its four seconds
// of audio.
TEST_F(DawAudioControllerTest, TrackOffsetsShiftWhereEachVoicePlays) {
  s().stemAudioBytes.set("late", shared(constantWav()));
  s().stemAudioBytes.set("early", shared(constantWav()));
  load("late");
  load("early");
  s().stemNudge.set("late", 3.0);
  s().stemNudge.set("early", -1.0);
  s().playheadTime = 2.0;  // a jump: the playhead moves and every voice follows
  controller().seekAllPlayers(2.0);
  QCoro::waitFor(controller().playAllPlayers());
  EXPECT_TRUE(paused("late"));  // its audio starts after the playhead
  EXPECT_FALSE(paused("early"));
  EXPECT_NEAR(position("early"), 3.0, 0.001);

  // Seeking while paused moves the voices without starting them. At 1.0 s the late track would be
  // at -2 and is held at 0, while the early one goes to 2.
  controller().pauseAllPlayers();
  controller().seekAllPlayers(1.0);
  EXPECT_NEAR(position("late"), 0.0, 0.001);
  EXPECT_NEAR(position("early"), 2.0, 0.001);
  EXPECT_TRUE(paused("late"));
  EXPECT_TRUE(paused("early"));
}

// Each case gets a fresh workspace and its level is divided by that of the plain case, so the
// engine's own scaling cancels out. The drum bus voice is expected silent even with an untouched
// strip, since the pieces carry the sound.
TEST_F(DawAudioControllerTest, VoiceGainsFollowTheMixingRules) {
  struct Case {
    const char* name;
    const char* stem;
    std::function<void(TessalyDAWStateBase&)> setUp;
    double gain;
  };
  const Case cases[] = {
      {"plain", "vocals", [](auto&) {}, 1.0},
      {"half volume", "vocals", [](auto& st) { st.getChannelState("vocals").volume = 0.5; }, 0.5},
      {"muted", "vocals", [](auto& st) { st.getChannelState("vocals").isMuted = true; }, 0.0},
      {"another soloed", "bass", [](auto& st) { st.soloedStems.insert("vocals"); }, 0.0},
      {"drum member through its bus", "kick",
       [](auto& st) {
         // The bus and the piece multiply, 0.5 * 0.8 = 0.4, and soloing the bus must count as
         // soloing the piece.
         st.getChannelState("drums").volume = 0.5;
         st.getChannelState("kick").volume = 0.8;
         st.soloedStems.insert("drums");
       },
       0.4},
      {"the drum bus voice", "drums", [](auto&) {}, 0.0},
      {"compressor make-up", "vocals",
       [](auto& st) {
         auto& c = st.getChannelState("vocals");
         c.volume = 0.25;
         c.plugin2 = "Compressor";
         c.compressorThreshold = -6;  // quiet input: the compressor itself does not act
       },
       0.25 * 1.1695},
  };
  double reference = 0;
  for (const Case& c : cases) {
    // The framework has already run SetUp once, so every round first tears down what is there. The
    // last round's workspace is left for the framework's own TearDown.
    TearDown();
    log.clear();
    SetUp();
    s().stemAudioBytes.set(c.stem, shared(constantWav(0.1f)));
    c.setUp(s());
    load(c.stem);
    s().playheadTime = 0.5;
    QCoro::waitFor(controller().playAllPlayers());
    controller().refreshAllVolumes();
    renderedLevel(4096);  // let parameter smoothing settle
    const double level = renderedLevel();
    // The plain case has to stay first in the table: it supplies the divisor, and a silent case in
    // its place would give none.
    if (reference == 0) reference = level;  // the first case is the plain gain
    EXPECT_NEAR(level / reference, c.gain, 0.02) << c.name;
  }
}

// The original mix has bytes but no voice yet. Refreshing the volumes has to create one, place it
// at the playhead and leave it paused.
TEST_F(DawAudioControllerTest, RefreshRevivesTheOriginalMixFromMemory) {
  s().originalMixBytes = shared(constantWav());
  s().originalFileName = "song";
  s().getChannelState("original").isMuted = false;
  s().playheadTime = 1.25;
  controller().refreshAllVolumes();
  // The refresh gives the caller nothing to wait on, so the event loop is run for a while to let
  // the load it started finish.
  QCoro::waitFor(QCoro::sleepFor(300ms));
  EXPECT_TRUE(s().activeSources.contains("original"));
  ASSERT_TRUE(s().originalMixHandle.has_value());
  EXPECT_TRUE(engine.isValidVoiceHandle(*s().originalMixHandle));
  EXPECT_NEAR(*engine.getPosition(*s().originalMixHandle), 1.25, 0.001);
  EXPECT_TRUE(*engine.isPaused(*s().originalMixHandle));  // the transport is stopped
}

// The tone must be audible without the transport being started, and the log is searched by
// substring, so any preview error fails the test.
TEST_F(DawAudioControllerTest, APreviewToneSoundsAtOnce) {
  QCoro::waitFor(controller().playPreviewTone(440.0));
  EXPECT_GT(renderedLevel(), 0.01);
  EXPECT_TRUE(log.filter("Preview error").isEmpty());
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

// The strip's plug-ins reach the stem's engine filters with the values the
// server's master mix uses too; settings beyond a filter's range arrive as
// its nearest value instead of being refused.
TEST_F(DawAudioControllerTest, StripPluginsReachTheStemsFilters) {
  using audio::FilterKind;
  s().stemAudioBytes.set("vocals", shared(constantWav(0.1f)));
  load("vocals");
  // Filters belong to the stem's source, not to a playing voice, so the values are read back
  // through the source the load registered.
  const audio::SourceId source = *workspace->stemSources.find("vocals");
  const auto parameter = [&](FilterKind kind, int index) {
    return *engine.sourceFilterParameter(source, kind, index);
  };
  ChannelState& strip = s().getChannelState("vocals");
  strip.plugin1 = "EQ";
  strip.eqCutoff = 1.0;  // fully open: 20 kHz asked, 16 kHz the most the filter takes
  strip.plugin2 = "Reverb";
  strip.reverbMix = 0.3;
  strip.reverbRoomSize = 0.8;
  controller().applyStemPlugins("vocals");
  EXPECT_TRUE(*engine.isSourceFilterActive(source, FilterKind::biquad));
  EXPECT_FLOAT_EQ(parameter(FilterKind::biquad, audio::biquad_param::wet), 1.f);
  EXPECT_FLOAT_EQ(parameter(FilterKind::biquad, audio::biquad_param::frequency), 16000.f);
  EXPECT_FLOAT_EQ(parameter(FilterKind::freeverb, audio::freeverb_param::roomSize), 0.8f);
  // The expected value comes from the shared mixing rule instead of a number written here, so the
  // test follows the rule if its formula changes.
  EXPECT_FLOAT_EQ(parameter(FilterKind::freeverb, audio::freeverb_param::wet),
                  static_cast<float>(stemReverbWet(strip)));

  // Switching a plug-in off is checked as a wet level of 0, which lets only the dry signal
  // through. The strip is plain data, so applyStemPlugins has to run again for the filters to
  // follow.
  strip.plugin1 = "None";
  strip.plugin2 = "None";
  controller().applyStemPlugins("vocals");
  EXPECT_FLOAT_EQ(parameter(FilterKind::biquad, audio::biquad_param::wet), 0.f);
  EXPECT_FLOAT_EQ(parameter(FilterKind::freeverb, audio::freeverb_param::wet), 0.f);
}

}  // namespace
}  // namespace tessaly
