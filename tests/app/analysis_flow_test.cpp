// The analysis road end to end against the real tessaly-server: a generated
// two-note take uploaded as a single stem and as a mix, analysed, taken in,
// its stems loaded into the engine, X-Ray on, the autosave written and
// restored into a fresh workspace.

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <map>

#include "GeneratedAudio.h"
#include "LocalServer.h"
#include "QtPrinters.h"
#include "ScriptedDialogs.h"
#include "ZipFixtures.h"
#include "app/api/DawApiService.h"
#include "app/project/ProjectService.h"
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

// The chunks of a RIFF file, by id, in file order; "LIST" chunks under
// "LIST/" + their type.
std::vector<std::pair<std::string, QByteArray>> riffChunks(const QByteArray& file) {
  std::vector<std::pair<std::string, QByteArray>> chunks;
  const auto u32 = [&](qsizetype at) {
    return static_cast<quint32>(static_cast<quint8>(file[at])) |
           static_cast<quint32>(static_cast<quint8>(file[at + 1])) << 8 |
           static_cast<quint32>(static_cast<quint8>(file[at + 2])) << 16 |
           static_cast<quint32>(static_cast<quint8>(file[at + 3])) << 24;
  };
  if (file.size() < 12 || !file.startsWith("RIFF") || file.mid(8, 4) != "WAVE") return chunks;
  for (qsizetype at = 12; at + 8 <= file.size();) {
    const qsizetype size = u32(at + 4);
    std::string id = file.mid(at, 4).toStdString();
    const QByteArray body = file.mid(at + 8, size);
    if (id == "LIST") id += "/" + body.left(4).toStdString();
    chunks.emplace_back(id, body);
    at += 8 + size + (size % 2);
  }
  return chunks;
}

quint32 u32At(const QByteArray& bytes, qsizetype at) {
  quint32 value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<quint8>(bytes[at + i]);
  return value;
}

// The real server separates and tracks the audio: on a loaded machine, and
// several times slower under the sanitizers, that can take minutes. The cap
// only bounds a hang; a passing run waits as long as the server takes.
bool eventually(const std::function<bool()>& condition, int ms = 240000) {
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

TEST_F(AnalysisFlowTest, AMixIsSeparatedIntoTracksSavedWithEveryStemAndExportedTrimmed) {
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

  // The drum bus has no voice of its own, yet its audio is cached and goes
  // into the project archive and the stems archive like every other stem.
  ASSERT_TRUE(s.generatedStems.contains("drums"));
  EXPECT_FALSE(s.stemHandles.contains("drums"));
  ASSERT_TRUE(s.cachedStemPaths.contains("drums"));
  EXPECT_TRUE(QFile::exists(QString::fromStdString(*s.cachedStemPaths.find("drums"))));
  QStringList messages;
  QObject::connect(workspace.get(), &TessalyDAWState::saveConfirmation,
                   [&](const QString& text, bool) { messages << text; });
  ProjectService projects(*workspace, dialogs);
  const QString archive = docs.filePath("song.tsp");
  const auto saved = QCoro::waitFor(projects.packageProjectToPath(archive));
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_TRUE(saved->empty());
  EXPECT_TRUE(test::zipEntries(archive).contains("drums.ogg stored"))
      << test::zipEntries(archive).join(", ").toStdString();
  QCoro::waitFor(projects.exportStemsAsZip());
  EXPECT_EQ(messages.value(0), "All tracks exported successfully as unmixed multi-track stems.");
  const QString stems = docs.filePath("stems.zip");
  QFile file(stems);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(dialogs.savedBytes);
  file.close();
  EXPECT_TRUE(test::zipEntries(stems).contains("Tessaly_Session_stem_drums.ogg deflated"));

  // With trims set the server's master covers only the trimmed range, and
  // the session's markers inside it are cue points of the WAV.
  s.trimStart = 0.5;
  s.trimEnd = 1.2;
  s.markers.push_back({"mk_7", 0.8, "Chorus"});
  dialogs.exportFormat = QStringLiteral("wav");
  dialogs.saveAnswer.path = docs.filePath("master.wav");
  QCoro::waitFor(api._showExportDialog());
  EXPECT_EQ(dialogs.exportRangeLine, "Exports 0:00.5 \u2013 0:01.2 (trimmed)");
  ASSERT_EQ(messages.last(), "Master mix saved as WAV.");
  const auto chunks = riffChunks(dialogs.savedBytes);
  std::map<std::string, QByteArray> byId(chunks.begin(), chunks.end());
  ASSERT_TRUE(byId.count("fmt ") && byId.count("data") && byId.count("cue ") && byId.count("LIST/adtl"));
  const QByteArray& format = byId["fmt "];
  const quint32 rate = u32At(format, 4);
  const quint32 blockAlign = static_cast<quint8>(format[12]) | static_cast<quint8>(format[13]) << 8;
  const double seconds = static_cast<double>(byId["data"].size()) / blockAlign / rate;
  EXPECT_NEAR(seconds, 0.7, 0.01);
  // Only "Chorus" lies inside 0.5–1.2 s (the start and end markers do not):
  // one cue point 0.3 s into the master, labelled.
  const QByteArray& cue = byId["cue "];
  ASSERT_EQ(u32At(cue, 0), 1u);
  EXPECT_EQ(u32At(cue, 4), 1u);                  // id
  EXPECT_EQ(cue.mid(12, 4), "data");             // in the data chunk
  EXPECT_NEAR(u32At(cue, 24), 0.3 * rate, 1.0);  // sample offset
  const QByteArray& labels = byId["LIST/adtl"];
  EXPECT_EQ(labels.mid(4, 4), "labl");
  EXPECT_EQ(u32At(labels, 12), 1u);  // the cue it names
  EXPECT_EQ(labels.mid(16, 7), QByteArray("Chorus\0", 7));
}

}  // namespace
}  // namespace tessaly

#endif
