// The piano estimate against a scripted analysis server on a loopback port:
// what the workstation sends, what it keeps of the answer, and that every
// ending leaves the workspace idle with its stems as they were.

#include <gtest/gtest.h>

#include "OfflineWorkspace.h"

#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include "QtPrinters.h"
#include "ScriptedDialogs.h"
#include "ScriptedHttpServer.h"
#include "app/api/DawApiService.h"
#include "app/workspace/SharedBytesQt.h"
#include "app/workspace/TessalyDAWState.h"

namespace tessaly {
namespace {

// Runs the piano extraction of DawApiService from request to final workspace state, against a
// local HTTP server with one scripted route. A test sets the next status and body, starts the run
// and waits for it to end. It then compares the request the server received, the messages the
// workspace emitted and the stems it holds. The answer is shared between the test and the server's
// handler, so a mutex guards it. One test covers success twice in a row, the other walks a table
// of the remaining endings.
const QByteArray kMix = "RIFF original mix bytes";

struct Answer {
  int status = 200;
  std::string body;
};

// Base64 text has no quotes or backslashes, so the audio can be pasted between JSON quotes without
// escaping.
std::string successWith(const QByteArray& piano) {
  return R"({"status": "success", "stems": {"piano": ")" + piano.toBase64().toStdString() + R"("}})";
}

class PianoFlowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::startOfflineEngine(engine));
    // The handler runs on a server thread while the test thread may be setting the next answer, so
    // both take answerMutex.
    server.handle("POST", "/extract-nuclear-piano", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(answerMutex);
      res.status = answer.status;
      res.set_content(answer.body, "application/json");
    });
    server.start();
    workspace = test::quietWorkspace(engine, docs.path());
    s().apiBaseUrl = server.baseUrl();
    api = std::make_unique<DawApiService>(*workspace, dialogs);
    // The prefix records the tone: success becomes "teal: ", any other tone "red: ". One list
    // comparison then checks text, tone and order together.
    QObject::connect(workspace.get(), &TessalyDAWState::toneMessage,
                     [this](const QString& t, MessageTone tone) {
                       messages << (tone == MessageTone::success ? "teal: " : "red: ") + t;
                     });
    // Plain confirmations go into the same list, so a message sent through the wrong signal fails
    // the comparison.
    QObject::connect(workspace.get(), &TessalyDAWState::saveConfirmation,
                     [this](const QString& t, bool) { messages << "plain: " + t; });
    // The status is sampled at each change while busy, because it is empty again once the run has
    // ended.
    QObject::connect(workspace.get(), &TessalyDAWState::changed, [this] {
      if (s().isProcessing) busyStatuses << QString::fromStdString(s().statusMessage);
    });
    s().originalMixBytes = toSharedBytes(kMix);
    s().generatedStems.insert("vocals");
    s().stemAudioBytes.set("vocals", toSharedBytes("vocals audio"));
  }
  void TearDown() override {
    // The api was built on the workspace and the workspace on the engine, so they are taken down
    // in that order.
    api.reset();
    workspace.reset();
    server.stop();
    engine.deinit();
  }
  void answerWith(int status, std::string body) {
    std::lock_guard lock(answerMutex);
    answer = {status, std::move(body)};
  }
  // Blocks until the coroutine has finished, so the checks that follow see the final state.
  void run() { QCoro::waitFor(api->_runNuclearPianoExtraction()); }
  TessalyDAWStateBase& s() { return workspace->base; }
  QByteArray pianoBytes() {
    return toQByteArray(s().stemAudioBytes.contains("piano") ? *s().stemAudioBytes.find("piano") : nullptr);
  }

  audio::AudioEngine engine;
  test::ScriptedHttpServer server;
  test::ScriptedDialogs dialogs;
  QTemporaryDir docs;
  std::mutex answerMutex;
  Answer answer;
  std::unique_ptr<TessalyDAWState> workspace;
  std::unique_ptr<DawApiService> api;
  QStringList messages, busyStatuses;
};

TEST_F(PianoFlowsTest, ThePianoIsKeptInTheSessionAndASecondRunKeepsItsMixerSettings) {
  answerWith(200, successWith("first piano"));
  run();
  const auto request = server.lastRequest();
  // With no taskId set, the request carries "temp_proj"; the second run below sends "task7".
  EXPECT_EQ(request.files.find("project_id")->second.content, "temp_proj");
  EXPECT_EQ(request.files.find("file")->second.filename, "mix.wav");
  EXPECT_EQ(request.files.find("file")->second.content, kMix.toStdString());
  EXPECT_EQ(pianoBytes(), "first piano");
  EXPECT_TRUE(s().generatedStems.contains("piano"));
  EXPECT_TRUE(s().generatedStems.contains("vocals"));
  EXPECT_EQ(*s().meterLevels.find("piano"), 1.0);
  ASSERT_TRUE(s().mixerState.contains("piano"));
  EXPECT_EQ(s().mixerState.find("piano")->volume, ChannelState{}.volume);
  // No track or voice of its own until a saved project is loaded again.
  EXPECT_TRUE(s().channels.empty());
  EXPECT_FALSE(s().stemHandles.contains("piano"));
  EXPECT_EQ(messages, QStringList{"teal: Nuclear Piano Extraction Complete!"});
  EXPECT_TRUE(busyStatuses.contains("Going nuclear... Extracting piano on the analysis server..."));
  EXPECT_FALSE(s().isProcessing);
  EXPECT_EQ(s().statusMessage, "");

  // The user mixed the piano; a second run brings new audio under the same settings.
  s().mixerState.find("piano")->volume = 0.4;
  s().mixerState.find("piano")->isMuted = true;
  // 0.3 differs from the 1.0 the first run set, so a second run that reset the meter would show.
  s().meterLevels.set("piano", 0.3);
  s().taskId = "task7";
  answerWith(200, successWith("second piano"));
  run();
  EXPECT_EQ(server.lastRequest().files.find("project_id")->second.content, "task7");
  EXPECT_EQ(pianoBytes(), "second piano");
  EXPECT_EQ(s().mixerState.find("piano")->volume, 0.4);
  EXPECT_TRUE(s().mixerState.find("piano")->isMuted);
  EXPECT_EQ(*s().meterLevels.find("piano"), 0.3);
  EXPECT_FALSE(s().isProcessing);
}

// Every other ending: what is shown, and the workspace idle again with no
// piano and its other stems untouched.
TEST_F(PianoFlowsTest, EveryOtherEndingReleasesTheWorkspaceAndKeepsItsStems) {
  // An empty `shown` means the run must end without a message.
  const struct Case {
    const char* name;
    int status;
    std::string body;
    QStringList shown;
    bool noMix = false;
    bool noServer = false;
  } cases[] = {
      {"no piano in the stems", 200, R"({"status": "success", "stems": {"other": "AAAA"}})", {}},
      {"a failure",
       200,
       R"({"status": "error", "detail": "The uploaded mix could not be read."})",
       {"red: Piano extraction failed: The uploaded mix could not be read."}},
      {"another status", 500, R"({"detail": "boom"})", {}},
      {"not JSON", 200, "<html>", {"red: Error: The server's answer is not JSON."}},
      {"piano not Base64",
       200,
       R"({"status": "success", "stems": {"piano": "***"}})",
       {"red: Error: The piano audio in the server's answer is not Base64 text."}},
      {"no original mix",
       200,
       successWith("piano"),
       {"red: Load an original track first to extract the piano."},
       true},
      {"no server", 200, successWith("piano"), {}, false, true},
  };
  // The rows share one workspace, so each also proves that the row before left it usable.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages.clear();
    const auto before = server.requests().size();
    answerWith(c.status, c.body);
    if (c.noMix) s().originalMixBytes = nullptr;
    // Nothing is expected to listen on port 1, so the connection fails and the scripted answer
    // goes unused.
    if (c.noServer) s().apiBaseUrl = "http://127.0.0.1:1";
    run();
    // Only the prefix is compared, as the rest of the text depends on how the connection failed.
    if (c.noServer) {
      ASSERT_EQ(messages.size(), 1);
      EXPECT_TRUE(messages[0].startsWith("red: Error: ")) << messages[0].toStdString();
    } else {
      EXPECT_EQ(messages, c.shown);
    }
    // The server keeps its earlier requests, so the count is relative: the status 500 row adds
    // one, the row without a mix adds none.
    EXPECT_EQ(server.requests().size(), before + (c.noMix || c.noServer ? 0 : 1));
    EXPECT_FALSE(s().isProcessing);
    EXPECT_EQ(s().statusMessage, "");
    EXPECT_FALSE(s().stemAudioBytes.contains("piano"));
    EXPECT_FALSE(s().generatedStems.contains("piano"));
    EXPECT_FALSE(s().mixerState.contains("piano"));
    EXPECT_EQ(toQByteArray(*s().stemAudioBytes.find("vocals")), "vocals audio");
    // Puts back what a noMix or noServer row took away, before the next row starts.
    s().originalMixBytes = toSharedBytes(kMix);
    s().apiBaseUrl = server.baseUrl();
  }
}

}  // namespace
}  // namespace tessaly
