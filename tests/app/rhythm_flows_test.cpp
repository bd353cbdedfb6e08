// The rhythm analysis flow against a scripted server: which audio goes as
// which part, the grid taken in one step, every failure keeping the grid
// there was, and the busy state released on every path.

#include <gtest/gtest.h>

#include "OfflineWorkspace.h"

#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <map>

#include "QtPrinters.h"
#include "ScriptedDialogs.h"
#include "ScriptedHttpServer.h"
#include "app/api/DawApiService.h"
#include "app/workspace/SharedBytesQt.h"
#include "app/workspace/TessalyDAWState.h"

namespace tessaly {
namespace {

const char* kPath = "/analyze-rhythm";

class RhythmFlowsTest : public ::testing::Test {
 protected:
  // The server has to be listening before its base URL is read, and the service gets its workspace
  // by reference, so both exist before api is made.
  void SetUp() override {
    ASSERT_TRUE(test::startOfflineEngine(engine));
    // The handler runs on the server's own thread, so it reads status and body under scriptMutex;
    // each run gets whatever answer() last set.
    server.handle("POST", kPath, [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(scriptMutex);
      res.status = answerStatus;
      res.set_content(answerBody, "application/json");
    });
    server.start();
    workspace = test::quietWorkspace(engine, docs.path());
    s().apiBaseUrl = server.baseUrl();
    api = std::make_unique<DawApiService>(*workspace, dialogs);
    // Collects the user-facing messages in order, so a test can read the latest one with
    // messages.back().
    QObject::connect(workspace.get(), &TessalyDAWState::saveConfirmation,
                     [this](const QString& t, bool) { messages << t; });
    // A session with a grid from an earlier analysis.
    s().taskId = "task1";
    s().originalMixBytes = bytes("the mix");
    // Both halves of the grid start out non-empty, so a grid that was kept can be told from one
    // that was cleared.
    s().barLines = {1.0, 3.0};
    s().tempoMap = {Json::parse(R"({"time": 1.0, "bpm": 120, "time_sig": 4})")};
  }
  // Runs in reverse order of the setup: api refers to the workspace and the workspace to the
  // engine, so each goes before what it uses. Resetting the workspace here also ends the message
  // connection while the messages list still exists.
  void TearDown() override {
    api.reset();
    workspace.reset();
    server.stop();
    engine.deinit();
  }

  // Status and body change under one lock, so a request cannot be answered with the new status and
  // the old body.
  void answer(int status, std::string body) {
    std::lock_guard lock(scriptMutex);
    answerStatus = status;
    answerBody = std::move(body);
  }
  static SharedBytes bytes(const std::string& text) { return toSharedBytes(QByteArray::fromStdString(text)); }
  // The QFile closes when it leaves scope, so the content is on disk by the time the caller has
  // the path.
  QString cachedFile(const QString& name, const std::string& content) {
    const QString path = docs.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content.data(), static_cast<qint64>(content.size()));
    return path;
  }
  // Runs the flow to its end, checking that it is busy while it waits.
  void run() {
    // A flow that stops before it has to wait, as when there is no audio, is ready at once; the
    // busy checks apply only to one still suspended.
    auto flow = api->runRhythmAnalysis();
    if (!flow.isReady()) {
      EXPECT_TRUE(s().isProcessing);
      EXPECT_EQ(s().statusMessage, "Analyzing multi-stem rhythm grid...");
    }
    QCoro::waitFor(std::move(flow));
    // Checked after every outcome, success or failure, so each test that calls run() also covers
    // the release of the busy state.
    EXPECT_FALSE(s().isProcessing);
    EXPECT_EQ(s().statusMessage, "");
  }
  // Each part of the last request: its file name (or "" for a field) and content.
  std::map<std::string, std::pair<std::string, std::string>> sentParts() const {
    // Keyed by part name, so the order of the parts in the request does not matter to the
    // comparison, and a missing or extra part makes the maps differ.
    std::map<std::string, std::pair<std::string, std::string>> parts;
    for (const auto& [name, part] : server.lastRequest().files) parts[name] = {part.filename, part.content};
    return parts;
  }
  TessalyDAWStateBase& s() { return workspace->base; }

  audio::AudioEngine engine;
  test::ScriptedHttpServer server;
  test::ScriptedDialogs dialogs;
  QTemporaryDir docs;
  std::mutex scriptMutex;
  int answerStatus = 200;
  // Used until a test calls answer(). The bar_lines key is there though its list is empty; an
  // answer without the key counts as an error.
  std::string answerBody = R"({"status": "success", "bar_lines": [], "tempo_map": []})";
  std::unique_ptr<TessalyDAWState> workspace;
  std::unique_ptr<DawApiService> api;
  QStringList messages;
};

TEST_F(RhythmFlowsTest, SendsTheDrumsBassAndAnotherActiveStemAsTheirParts) {
  using Parts = std::map<std::string, std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    // Puts the workspace into the state of the case; it runs after the loop has cleared what the
    // case before it left.
    std::function<void()> session;
    Parts expected;
  };
  // The overrides go as a plain field, hence the empty file name, and with none set the text is
  // still an empty JSON array.
  const std::pair<std::string, std::string> overrides{"", "[]"};
  const Case cases[] = {
      {"only the mix: it goes as the drums",
       [] {},
       {{"user_overrides_json", overrides}, {"drums_file", {"drums.wav", "the mix"}}}},
      {"drum stem in memory, bass and vocals cached, vocals on the timeline",
       [&] {
         s().stemAudioBytes.set("drums", bytes("drum hits"));
         // The cached files end in .ogg, yet the parts are expected as bass.wav and helper.wav:
         // the part names are fixed and do not follow the path.
         s().cachedStemPaths.set("bass", cachedFile("bass.ogg", "bass line").toStdString());
         s().cachedStemPaths.set("vocals", cachedFile("vocals.ogg", "a voice").toStdString());
         s().activeStem = "vocals";
       },
       {{"user_overrides_json", overrides},
        {"drums_file", {"drums.wav", "drum hits"}},
        {"bass_file", {"bass.wav", "bass line"}},
        {"helper_file", {"helper.wav", "a voice"}}}},
      {"the bass on the timeline is not sent twice",
       [&] {
         // The active stem would normally go as helper_file, but the bass already has its own
         // part. With no drum stem the mix takes the drums part.
         s().stemAudioBytes.set("bass", bytes("bass line"));
         s().activeStem = "bass";
       },
       {{"user_overrides_json", overrides},
        {"drums_file", {"drums.wav", "the mix"}},
        {"bass_file", {"bass.wav", "bass line"}}}},
      {"an active stem without audio sends nothing more",
       [&] {
         // The guitar has neither bytes in memory nor a cached path, so no helper_file appears and
         // the request still goes out.
         s().activeStem = "guitar";
         s().rhythmOverrides = {Json::parse(R"({"time_sig": 3})")};
       },
       {{"user_overrides_json", {"", R"([{"time_sig":3}])"}}, {"drums_file", {"drums.wav", "the mix"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one workspace, so stems, paths and overrides are emptied each time. The mix
    // from SetUp stays, as several cases fall back to it.
    s().stemAudioBytes.clear();
    s().cachedStemPaths.clear();
    s().activeStem.clear();
    s().rhythmOverrides.clear();
    c.session();
    run();
    EXPECT_EQ(sentParts(), c.expected);
  }
}

TEST_F(RhythmFlowsTest, TakesTheGridOfTheAnswerInOneStep) {
  // The second tempo entry is a string instead of an object; the answer is still accepted and only
  // that entry is dropped, leaving a map of size 1.
  answer(200, R"({"status": "success", "bar_lines": [0.5, 2.5, 4.5],
                  "tempo_map": [{"time": 0.5, "bpm": 96.0, "time_sig": 4, "beat_unit": 4}, "junk"]})");
  // No change step shows the new bar lines with the old tempo map, or the other way round.
  int halfway = 0;
  QObject::connect(workspace.get(), &TessalyDAWState::changed, [&] {
    // The old grid has two bars at 120 bpm and the new one three at 96, so count and tempo tell
    // which half has been replaced.
    const bool newBars = s().barLines.size() == 3;
    const bool newMap = s().tempoMap.size() == 1 && s().tempoMap[0]["bpm"] == 96.0;
    // Counts the change signals at which exactly one of the two halves is new.
    if (newBars != newMap) ++halfway;
  });
  run();
  EXPECT_EQ(s().barLines, (std::vector<double>{0.5, 2.5, 4.5}));
  ASSERT_EQ(s().tempoMap.size(), 1u);
  EXPECT_EQ(s().tempoMap[0]["time_sig"], 4);
  EXPECT_EQ(halfway, 0);
  EXPECT_EQ(messages.back(), "Tempo Map Ready! Found 3 bars.");
}

TEST_F(RhythmFlowsTest, EveryFailureKeepsTheGridAndReleasesTheBusyState) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    QString message;
  };
  // An error reported by the service itself reads "Failed", while an unusable answer reads
  // "Error". The last case begins with a valid bar, 1.0, so storing bars while still reading them
  // would leave a changed grid behind.
  const Case cases[] = {
      {"no beat", 200, R"({"status": "error", "message": "No steady beat was found."})",
       "Rhythm Analysis Failed: No steady beat was found."},
      {"server error", 503, R"({"detail": "busy"})", "Server error: 503"},
      {"not JSON", 200, "<html>", "Rhythm Analysis Error: the answer is not JSON"},
      {"success without bars", 200, R"({"status": "success"})",
       "Rhythm Analysis Error: the answer has no bar lines"},
      {"a bar that is not a time", 200, R"({"status": "success", "bar_lines": [1.0, "two"]})",
       "Rhythm Analysis Error: a bar line of the answer is not a time"},
  };
  // These are copies taken before the loop, so every case is compared with the grid from SetUp and
  // damage from an earlier case would still show.
  const auto bars = s().barLines;
  const auto tempo = s().tempoMap;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.status, c.body);
    run();
    EXPECT_EQ(messages.back(), c.message);
    EXPECT_EQ(s().barLines, bars);
    EXPECT_EQ(s().tempoMap, tempo);
  }
  // No server at all.
  server.stop();
  run();
  // Only the prefix is compared, because the rest is the connection error's own text.
  EXPECT_TRUE(messages.back().startsWith("Rhythm Analysis Error: ")) << messages.back().toStdString();
  EXPECT_EQ(s().barLines, bars);
}

TEST_F(RhythmFlowsTest, WithoutAudioNothingIsSent) {
  // Neither a task nor a mix.
  s().taskId.reset();
  // With no task and no mix the flow asks for a track. With a task but no audio, below, it gives a
  // different message.
  s().originalMixBytes.reset();
  run();
  EXPECT_EQ(messages.back(), "Load or process a track first.");
  // A task whose audio is gone.
  s().taskId = "task1";
  run();
  EXPECT_EQ(messages.back(), "Error: No audio found to analyze.");
  // One check after both runs covers the two of them, since the server keeps the requests it
  // received.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(s().barLines, (std::vector<double>{1.0, 3.0}));
}

}  // namespace
}  // namespace tessaly
