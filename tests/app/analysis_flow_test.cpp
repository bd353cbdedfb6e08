// The analysis road end to end against the real tessaly-server: a generated
// two-note take uploaded as a single stem and as a mix, analysed, taken in,
// its stems loaded into the engine, X-Ray on, the autosave written and
// restored into a fresh workspace.

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>

#include "GeneratedAudio.h"
#include "LocalServer.h"
#include "QtPrinters.h"
#include "ScriptedDialogs.h"
#include "app/api/DawApiService.h"
#include "app/workspace/DawAudioController.h"
#include "app/workspace/TessalyDAWState.h"
#include "audio/wav/WavWriter.h"

#ifdef TESSALY_SERVER_BIN

namespace tessaly {
namespace {

using namespace std::chrono_literals;

// A4 for 0.1–0.6 s and C5 for 0.8–1.3 s, as a 1.5 s WAV.
QByteArray twoNoteTake() {
  return test::tonesWav(1.5, {{0.1, 0.6, 440.0}, {0.8, 1.3, 523.25}});
}

bool eventually(const std::function<bool()>& condition, int ms = 30000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (condition()) return true;
    QCoro::waitFor(QCoro::sleepFor(20ms));
  }
  return condition();
}

class AnalysisFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    audio::EngineOptions options;
    options.output = audio::EngineOptions::Output::nullDevice;
    ASSERT_TRUE(engine.init(options).ok());
    engine.setLogSink([](audio::LogLevel, const std::string&) {});
  }
  void TearDown() override { engine.deinit(); }

  std::unique_ptr<TessalyDAWState> makeWorkspace() {
    WorkspaceTiming timing;
    timing.pollIntervalMs = 100;
    timing.autoSaveDebounceMs = 100;
    auto workspace = std::make_unique<TessalyDAWState>(WorkspaceServices{
        engine, [](const QString&, const QString&) {}, docs.path(), server.url(), {}, timing});
    return workspace;
  }

  test::LocalServer server;
  audio::AudioEngine engine;
  QTemporaryDir docs;
  test::ScriptedDialogs dialogs;
};

TEST_F(AnalysisFlowTest, ASingleStemIsAnalysedEditedWithXrayAndRecovered) {
  auto workspace = makeWorkspace();
  DawApiService api(*workspace, dialogs);
  TessalyDAWStateBase& s = workspace->base;
  dialogs.file = PickedFile{"take.wav", "", twoNoteTake()};
  dialogs.uploadType = UploadTypeAnswer{"stem", "vocals"};
  QCoro::waitFor(api.loadFileAndAnalyze());
  ASSERT_TRUE(s.taskId.has_value());
  ASSERT_TRUE(eventually([&] { return !s.isProcessing; }));

  const NoteList& notes = s.rawNotes();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_NEAR(notes[0].actualMidi(), 69.0, 0.3);
  EXPECT_NEAR(notes[1].actualMidi(), 72.0, 0.3);
  EXPECT_NEAR(notes[0].startTime(), 0.1, 0.05);
  EXPECT_FALSE(s.getChannelState("vocals").rmsEnvelope.empty());
  ASSERT_TRUE(s.stemHandles.contains("vocals"));
  EXPECT_TRUE(engine.isValidVoiceHandle(*s.stemHandles.find("vocals")));

  QCoro::waitFor(api.toggleXrayMode());
  ASSERT_TRUE(eventually([&] { return !s.isXrayProcessing; }));
  EXPECT_TRUE(s.xrayVisible);
  ASSERT_EQ(s.rawNotes().size(), 2u);
  EXPECT_NE(s.rawNotes()[0].contour(), nullptr);
  EXPECT_FALSE(s.continuousXray().empty());

  // An edit, then the autosave, then a fresh workspace restores it.
  workspace->registerUndoSnapshot();
  s.mutableRawNotes()->mutableAt(1).setSemitoneShift(2);
  workspace->triggerAutoSave();
  ASSERT_TRUE(
      eventually([&] { return QFile::exists(api.autosavePath()) && !workspace->autoSaveTimer.isActive(); }));
  QCoro::waitFor(QCoro::sleepFor(300ms));  // the worker's write
  const auto taskId = s.taskId;
  workspace.reset();

  auto restored = makeWorkspace();
  DawApiService restoredApi(*restored, dialogs);
  QCoro::waitFor(restoredApi.restoreAutoSaveOnStartup());
  const TessalyDAWStateBase& r = restored->base;
  EXPECT_EQ(r.taskId, taskId);
  ASSERT_EQ(r.rawNotes().size(), 2u);
  EXPECT_EQ(r.rawNotes()[1].semitoneShift(), 2);
  EXPECT_NE(r.rawNotes()[0].contour(), nullptr);
  ASSERT_TRUE(r.stemHandles.contains("vocals"));
  EXPECT_TRUE(engine.isValidVoiceHandle(*r.stemHandles.find("vocals")));
  QCoro::waitFor(restored->_toggleMasterTransport());
  QCoro::waitFor(QCoro::sleepFor(200ms));
  EXPECT_GT(*engine.getPosition(*r.stemHandles.find("vocals")), 0.05);  // playing from the cache
}

TEST_F(AnalysisFlowTest, AMixIsSeparatedIntoTracks) {
  auto workspace = makeWorkspace();
  DawApiService api(*workspace, dialogs);
  TessalyDAWStateBase& s = workspace->base;
  dialogs.file = PickedFile{"song.wav", "", twoNoteTake()};
  dialogs.uploadType = UploadTypeAnswer{"mix", "vocals"};
  QCoro::waitFor(api.loadFileAndAnalyze());
  ASSERT_TRUE(eventually([&] { return !s.isProcessing; }, 60000));
  EXPECT_FALSE(s.channels.empty());
  EXPECT_TRUE(s.generatedStems.contains("vocals"));
  // Tracks follow the server's list; the vocals are the track shown first.
  EXPECT_EQ(s.activeStem, "vocals");
  for (const std::string& stem : s.generatedStems)
    if (stem != "drums") {
      EXPECT_TRUE(s.stemHandles.contains(stem)) << stem;
    }
}

}  // namespace
}  // namespace tessaly

#endif
