/*
 * Drives the workspace state on an offline engine, without a window or a sound card. The fixture
 * gives it a three-second song with two vocal notes, and the tests call its transport, synth,
 * meter and application-state entry points directly. Coroutines are awaited with QCoro::waitFor,
 * after which the tests read the shared state in workspace->base. Log lines and user messages
 * arrive through callbacks into two lists. The engine must be started before the workspace is
 * built on it and shut down after the workspace is gone.
 */
#include <gtest/gtest.h>

#include "OfflineWorkspace.h"

#include <QTemporaryDir>

#include "ScriptedDialogs.h"
#include "app/workspace/DawAudioController.h"
#include "app/workspace/TessalyDAWState.h"

namespace tessaly {
namespace {

class WorkspaceStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::startOfflineEngine(engine));
    workspace = std::make_unique<TessalyDAWState>(
        WorkspaceServices{engine, [this](const QString& m, const QString&) { log << m; }, docs.path()});
    QObject::connect(workspace.get(), &TessalyDAWState::saveConfirmation,
                     [this](const QString& t, bool) { messages << t; });
    // The last note ends at 2.4 s, before the song's 3.0 s, so a test can tell the length of the
    // song from the length of the notes.
    s().allStemsNotes.set("vocals", *noteListFromJson(Json::parse(
                                        R"([{"start_time": 0.5, "end_time": 1.5, "actual_midi": 69},
                                            {"start_time": 2.0, "end_time": 2.4, "actual_midi": 72}])")));
    s().activeStem = "vocals";
    s().songDuration = 3.0;
  }
  void TearDown() override {
    workspace.reset();
    engine.deinit();
  }
  TessalyDAWStateBase& s() { return workspace->base; }

  audio::AudioEngine engine;
  QTemporaryDir docs;
  std::unique_ptr<TessalyDAWState> workspace;
  QStringList log;
  QStringList messages;
};

TEST_F(WorkspaceStateTest, TheSynthLayerIsRenderedAndLoadedAsAVoice) {
  auto toggling = workspace->_togglePlaybackSource();
  // The coroutine has run up to its first wait by now, so the busy flag can be seen before waitFor
  // lets it finish.
  EXPECT_TRUE(s().isSynthBusy);  // rendering on a worker
  EXPECT_EQ(s().synthStatus, "Synthesizing note data...");
  QCoro::waitFor(toggling);
  EXPECT_FALSE(s().isSynthBusy);
  EXPECT_EQ(s().synthStatus, "");
  EXPECT_TRUE(s().activeSources.contains("synth"));
  ASSERT_TRUE(s().synthHandle.has_value());
  EXPECT_TRUE(engine.isValidVoiceHandle(*s().synthHandle));
  EXPECT_TRUE(*engine.isPaused(*s().synthHandle));
  // The rendered layer lasts as long as the song, 3.0 s, and does not stop at the last note's end
  // at 2.4 s.
  EXPECT_NEAR(*engine.sourceLength(*workspace->synthSource), 3.0, 0.01);

  // Nothing to render: nothing happens.
  s().activeStem = "bass";
  // The bass has no notes, so the load must leave the handle of the vocal layer as it was.
  const auto handle = s().synthHandle;
  QCoro::waitFor(workspace->audio().loadSynthSource());
  EXPECT_EQ(s().synthHandle, handle);
}

TEST_F(WorkspaceStateTest, SynthExportOffersAWavAndSaysHowItWent) {
  test::ScriptedDialogs dialogs;
  s().originalFileName = "take.one.flac";
  dialogs.saveAnswer.path = docs.filePath("out.wav");
  QCoro::waitFor(workspace->audio().exportSynthAudio(dialogs));
  // Only the last extension is dropped, so take.one.flac becomes take.one_synth.
  EXPECT_EQ(dialogs.offered, (QStringList{"take.one_synth", "wav", "audio/wav"}));
  EXPECT_TRUE(dialogs.savedBytes.startsWith("RIFF"));
  // A 44-byte WAV header, then 3 s of 16-bit mono at 44100 Hz: 44 + 264600 = 264644 bytes.
  EXPECT_EQ(dialogs.savedBytes.size(), 44 + 2 * 3 * 44100);

  // An answer with neither a path nor an error stands for a dialog the user cancelled.
  dialogs.saveAnswer = {};
  QCoro::waitFor(workspace->audio().exportSynthAudio(dialogs));
  dialogs.saveAnswer.error = "No space left on device";
  QCoro::waitFor(workspace->audio().exportSynthAudio(dialogs));
  EXPECT_EQ(messages, (QStringList{"Synth audio exported as WAV.", "Export cancelled.",
                                   "Synth export failed: No space left on device"}));
  EXPECT_FALSE(s().isSynthBusy);
  // Without a file name the second argument supplies the base of the name.
  EXPECT_EQ(synthExportName("", "Tessaly_Session"), "Tessaly_Session_synth");
  EXPECT_EQ(synthExportName("noextension", "P"), "noextension_synth");
}

TEST_F(WorkspaceStateTest, PlayStartsFromTheTrimStartWhenPastTheTrimEnd) {
  s().trimStart = 0.5;
  s().trimEnd = 2.0;
  // The playhead at 2.5 lies behind the trim end at 2.0, so play must move it to 0.5 first.
  s().playheadTime = 2.5;
  QCoro::waitFor(workspace->_toggleMasterTransport());
  EXPECT_TRUE(s().isPlaying);
  EXPECT_DOUBLE_EQ(s().playheadTime, 0.5);
  QCoro::waitFor(workspace->_toggleMasterTransport());
  EXPECT_FALSE(s().isPlaying);
  EXPECT_DOUBLE_EQ(s().playheadTime, 0.5);
}

TEST_F(WorkspaceStateTest, GoingToTheBackgroundPausesAndComingBackDoesNotResume) {
  QCoro::waitFor(workspace->_toggleMasterTransport());
  ASSERT_TRUE(s().isPlaying);
  workspace->applicationStateChanged(Qt::ApplicationHidden);
  EXPECT_FALSE(s().isPlaying);
  workspace->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_FALSE(s().isPlaying);
  EXPECT_TRUE(log.contains("App backgrounded. Suspending hardware audio to prevent deadlocks."));
  EXPECT_TRUE(log.contains("App resumed. Reclaiming OS audio session..."));
}

TEST_F(WorkspaceStateTest, TheDrumMeterCombinesItsPiecesAndStaysWithinOne) {
  workspace->setMeterLevel("kick", 0.6);
  // The pieces combine as the root of the sum of their squares. Kick 0.6 and snare 0.8 give
  // sqrt(0.36 + 0.64) = 1.0; kick 0.3 and hihat 0.4 give 0.5, where a plain sum would give 0.7.
  EXPECT_DOUBLE_EQ(*s().meterLevels.find("drums"), 0.6);
  workspace->setMeterLevel("snare", 0.8);
  EXPECT_DOUBLE_EQ(*s().meterLevels.find("drums"), 1.0);
  workspace->setMeterLevel("snare", 0.0);
  workspace->setMeterLevel("kick", 0.3);
  workspace->setMeterLevel("hihat", 0.4);
  EXPECT_NEAR(*s().meterLevels.find("drums"), 0.5, 1e-12);
  // The vocals are not a drum piece, so their level must leave the drum meter alone.
  workspace->setMeterLevel("vocals", 0.9);
  EXPECT_NEAR(*s().meterLevels.find("drums"), 0.5, 1e-12);
}

}  // namespace
}  // namespace tessaly
