// The AI-vocal inspection flow against a scripted server: which audio goes as
// which part, the result kept on success and the previous one on every
// failure, and both busy flags released on every path.

#include <gtest/gtest.h>

#include "OfflineWorkspace.h"

#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <tuple>

#include "QtPrinters.h"
#include "ScriptedDialogs.h"
#include "ScriptedHttpServer.h"
#include "app/api/DawApiService.h"
#include "app/workspace/SharedBytesQt.h"
#include "app/workspace/TessalyDAWState.h"

namespace tessaly {
namespace {

const char* kPath = "/detect-ai-vocal";
// The default answer. The success test counts its one event and three heatmap points, so a change
// here has to be matched there.
const char* kAnswer = R"({"file_info": {"filename": "vocals_check.wav", "duration_sec": 4.0},
  "summary": {"ai_probability_score": 81.5, "verdict": "v"},
  "events": [{"timestamp_sec": 1.5, "severity": "high", "metric_key": "grid_lock"}],
  "heatmap": [{"time": 0, "score": 0.1}, {"time": 1, "score": 0.9}, {"time": 2, "score": 0.9}]})";

// Each request is answered with the status and body held at that moment, so a test can change the
// script between runs with answer(). The session starts with "vocals" active and its audio in
// memory, which is enough for a scan to succeed without further setup.
class AiVocalFlowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::startOfflineEngine(engine));
    // The handler runs on a server thread while the test thread may call answer(), hence the lock
    // around both values.
    server.handle("POST", kPath, [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(scriptMutex);
      res.status = answerStatus;
      res.set_content(answerBody, "application/json");
    });
    server.start();
    workspace = test::quietWorkspace(engine, docs.path());
    // The base URL is read only after the server has started, and before the service that will use
    // it is made.
    s().apiBaseUrl = server.baseUrl();
    api = std::make_unique<DawApiService>(*workspace, dialogs);
    QObject::connect(workspace.get(), &TessalyDAWState::saveConfirmation,
                     [this](const QString& t, bool) { messages << t; });
    s().activeStem = "vocals";
    s().stemAudioBytes.set("vocals", bytes("a voice"));
  }
  // Teardown runs against the order of setup: the service holds the workspace and the workspace
  // holds the engine, so each goes before what it uses. A test may already have stopped the
  // server, so stop() can run twice.
  void TearDown() override {
    api.reset();
    workspace.reset();
    server.stop();
    engine.deinit();
  }

  void answer(int status, std::string body) {
    std::lock_guard lock(scriptMutex);
    answerStatus = status;
    answerBody = std::move(body);
  }
  static SharedBytes bytes(const std::string& text) { return toSharedBytes(QByteArray::fromStdString(text)); }
  // The file is closed when the local QFile goes out of scope, so the content is on disk before
  // the path is handed back.
  QString cachedFile(const QString& name, const std::string& content) {
    const QString path = docs.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content.data(), static_cast<qint64>(content.size()));
    return path;
  }
  // Runs the flow to its end, checking both flags and the status line while it waits.
  std::optional<Json> run() {
    auto flow = api->_runAiVocalInspection();
    // A flow that finishes without suspending has already released its flags, so the busy state is
    // checked only while the task is still pending. For "vocals" the expected line names the stem
    // as VOCALS.
    if (!flow.isReady()) {
      EXPECT_TRUE(s().isAiScanRunning);
      EXPECT_TRUE(s().isProcessing);
      EXPECT_EQ(s().statusMessage, "Running deep forensic analysis on " +
                                       QString::fromStdString(s().activeStem).toUpper().toStdString() +
                                       "...");
    }
    // Waiting spins the event loop until the flow ends. The checks after it run for success and
    // failure alike, so each test that uses run() also proves that the flags and the status line
    // are cleared.
    std::optional<Json> shown = QCoro::waitFor(std::move(flow));
    EXPECT_FALSE(s().isAiScanRunning);
    EXPECT_FALSE(s().isProcessing);
    EXPECT_EQ(s().statusMessage, "");
    return shown;
  }
  using Part = std::tuple<std::string, std::string, std::string>;  // field, file name, content
  // Parts without a file name are plain form fields and are left out. The order is kept, because
  // the drum case compares it.
  std::vector<Part> sentFiles() const {
    std::vector<Part> parts;
    for (const auto& [name, part] : server.lastRequest().files)
      if (!part.filename.empty()) parts.emplace_back(name, part.filename, part.content);
    return parts;
  }
  TessalyDAWStateBase& s() { return workspace->base; }

  audio::AudioEngine engine;
  test::ScriptedHttpServer server;
  test::ScriptedDialogs dialogs;
  QTemporaryDir docs;
  // Guards answerStatus and answerBody, the two values shared with the server's thread.
  std::mutex scriptMutex;
  int answerStatus = 200;
  std::string answerBody = kAnswer;
  std::unique_ptr<TessalyDAWState> workspace;
  std::unique_ptr<DawApiService> api;
  QStringList messages;
};

TEST_F(AiVocalFlowsTest, SendsTheActiveStemsAudioFirstMatchWins) {
  struct Case {
    const char* name;
    std::function<void()> session;
    std::vector<Part> expected;
  };
  const Case cases[] = {
      {"drums with only kick and snare: two parts, kit order, whatever holds them",
       [&] {
         // The kick comes from a file and the snare from memory, and the snare is set first, yet
         // the kick must be sent first. The whole kit is in memory too but must not be sent once
         // single drum parts are found.
         s().activeStem = "drums";
         s().stemAudioBytes.set("snare", bytes("snare hits"));
         s().cachedStemPaths.set("kick", cachedFile("kick.ogg", "kick hits").toStdString());
         s().stemAudioBytes.set("drums", bytes("the whole kit"));
       },
       {{"files", "kick_check.wav", "kick hits"}, {"files", "snare_check.wav", "snare hits"}}},
      {"original without a file: the mix in memory",
       [&] {
         s().activeStem = "original";
         s().originalMixBytes = bytes("the mix");
       },
       {{"files", "original_check.wav", "the mix"}}},
      {"memory before the cached file",
       [&] {
         s().activeStem = "vocals";
         // Both sources hold "vocals" with different content, so the part that arrives shows which
         // one was read.
         s().stemAudioBytes.set("vocals", bytes("edited voice"));
         s().cachedStemPaths.set("vocals", cachedFile("vocals.ogg", "old voice").toStdString());
       },
       {{"files", "vocals_check.wav", "edited voice"}}},
      {"a cached file when nothing is in memory",
       [&] {
         s().activeStem = "bass";
         s().originalMixBytes = bytes("the mix");  // only "original" falls back to the mix
         s().cachedStemPaths.set("bass", cachedFile("bass.ogg", "bass line").toStdString());
       },
       {{"files", "bass_check.wav", "bass line"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sources left from SetUp or an earlier case could be picked up by the next one, so all three
    // are emptied before the case fills its own.
    s().stemAudioBytes.clear();
    s().cachedStemPaths.clear();
    s().originalMixBytes.reset();
    c.session();
    ASSERT_TRUE(run());
    EXPECT_EQ(sentFiles(), c.expected);
  }
}

TEST_F(AiVocalFlowsTest, WithoutAudioNothingIsSent) {
  s().activeStem = "guitar";
  // The mix is present to show that a stem without audio does not fall back to it; the empty
  // request list then shows that the flow ended before reaching the server.
  s().originalMixBytes = bytes("the mix");
  EXPECT_FALSE(QCoro::waitFor(api->_runAiVocalInspection()));
  EXPECT_EQ(messages.back(), "No audio available for GUITAR. Generate or load this stem first.");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(s().isProcessing);
}

// The flow hands back the raw JSON for the dialog and also stores a parsed result in the session;
// both are checked.
TEST_F(AiVocalFlowsTest, ASuccessfulScanIsKeptAndHandedToTheDialog) {
  const std::optional<Json> shown = run();
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["summary"]["ai_probability_score"], 81.5);
  ASSERT_TRUE(s().aiDetectionResult);
  EXPECT_EQ(s().aiDetectionResult->events.size(), 1u);
  EXPECT_EQ(s().aiDetectionResult->heatmap().size(), 3u);
}

TEST_F(AiVocalFlowsTest, AFailedScanKeepsThePreviousResult) {
  // The first scan succeeds, so there is a result that the failures below could lose.
  ASSERT_TRUE(run());
  const auto previous = s().aiDetectionResult->heatmapList;
  struct Case {
    const char* name;
    int status;
    std::string body;
    QString message;
  };
  // The last case answers 200, so its failure comes from reading the body and not from the status.
  // That is why its message has the "Error" form instead of "failed" with a code.
  const Case cases[] = {
      {"refused", 400, R"({"detail": "The file could not be decoded"})", "AI Inspection failed: 400"},
      {"server error", 500, "{}", "AI Inspection failed: 500"},
      {"not JSON", 200, "<html>", "AI Inspection Error: the answer is not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.status, c.body);
    EXPECT_FALSE(run());
    EXPECT_EQ(messages.back(), c.message);
    ASSERT_TRUE(s().aiDetectionResult);
    EXPECT_EQ(s().aiDetectionResult->heatmapList, previous);
  }
  // With the server gone the request itself fails. The rest of the message comes from the network
  // layer, so only its start is compared.
  server.stop();
  EXPECT_FALSE(run());
  EXPECT_TRUE(messages.back().startsWith("AI Inspection Error: ")) << messages.back().toStdString();
  EXPECT_EQ(s().aiDetectionResult->heatmapList, previous);
}

}  // namespace
}  // namespace tessaly
