// The take comparison's flows against a scripted server: the second take's
// pitch line, and the alignment of one track to another applied in its order
// (notes, traces, audio, meter, undo step, message, summary), every failure
// leaving the session as it was and the busy state released.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <mutex>

#include "GeneratedAudio.h"
#include "OfflineWorkspace.h"
#include "QtPrinters.h"
#include "ScriptedDialogs.h"
#include "ScriptedHttpServer.h"
#include "app/api/DawApiService.h"
#include "app/api/DualTakeFlows.h"
#include "app/workspace/SharedBytesQt.h"
#include "app/workspace/TessalyDAWState.h"

namespace tessaly {
namespace {

// Answers the flows' questions from preset fields instead of opening windows. An empty file means
// that the user picked nothing, and summaries are collected so a test can check both how many were
// shown and what they said.
class ScriptedTakeDialogs : public DualTakeDialogs {
 public:
  std::optional<PickedFile> file;
  TakeAudioType type = TakeAudioType::vocal;
  std::vector<MatchSummary> summaries;
  // Finishes without suspending, so the flow goes straight on with the preset answer.
  QCoro::Task<std::optional<PickedFile>> openSecondTakeFile() override {
    std::optional<PickedFile> copy = file;  // GCC 12 moves from a member named in co_return
    co_return copy;
  }
  QCoro::Task<TakeAudioType> askTakeAudioType() override { co_return type; }
  void _showMatchSummaryModal(const MatchSummary& summary) override { summaries.push_back(summary); }
};

// The second value is the label used in uploads, messages and summaries. The third is the key
// under which the state holds the track's notes, trace, audio and strip, which is why the double
// is looked up as "vocals2".
const AudioChannel kLead{"1vocals", "Lead Vocal", "vocals", "vocals"};
const AudioChannel kDouble{"2vocals2", "Double", "vocals2", "vocals"};

// A note as X-Ray leaves it (it has a contour, so no X-Ray is asked for).
NoteList xrayedNotes(double start) {
  // std::to_string writes six decimals, so 0.7 becomes 0.700000 and parses back to the same
  // number. The end is fixed at 2.0, so a start has to lie before it.
  return noteListFromJson(Json::parse(R"([{"start_time": )" + std::to_string(start) +
                                      R"(, "end_time": 2.0, "actual_midi": 60.0, "contour": [0, 1]}])"))
      .value();
}

// Builds a session with two vocal tracks and a server whose answers are fields of the fixture. The
// routes read those fields when a request arrives, so a test sets them first and then runs a flow.
// Messages, preview flags and status texts are recorded on the way, because a flow clears its
// status before it ends.
class DualTakeFlowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::startOfflineEngine(engine));
    // Handlers can run on the server's own threads, so each one that reads the scripted fields
    // takes the mutex first.
    server.handle("POST", "/api/dual-take/compare", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      res.status = startStatus;
      res.set_content(startBody, "application/json");
    });
    server.handle("GET", R"(/api/dual-take/status/(\w+))",
                  [this](const httplib::Request&, httplib::Response& res) {
                    std::lock_guard lock(mutex);
                    // Queued polls are handed out one by one, then finalAnswer is repeated for as
                    // long as the flow asks. With the default queue the first poll reports 40% and
                    // the second ends the job.
                    res.set_content(polls.empty() ? finalAnswer : polls.front(), "application/json");
                    if (!polls.empty()) polls.erase(polls.begin());
                  });
    server.handle("POST", "/api/dual-take/process-secondary",
                  [](const httplib::Request&, httplib::Response& res) {
                    res.set_content(R"({"job_id": "job-b"})", "application/json");
                  });
    // The answer does not depend on the job asked for, so a test only has to set secondTakeAnswer.
    server.handle("GET", "/get-task-status", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      res.set_content(secondTakeAnswer, "application/json");
    });
    server.start();
    WorkspaceServices services{engine, [](const QString&, const QString&) {}, docs.path()};
    // The short poll intervals have to be set before the workspace is built, since it receives
    // them with its services.
    services.timing.comparisonPollMs = 5;
    services.timing.secondTakePollMs = 5;
    services.timing.pollIntervalMs = 5;
    workspace = std::make_unique<TessalyDAWState>(services);
    s().apiBaseUrl = server.baseUrl();
    api = std::make_unique<DawApiService>(*workspace, dialogs);
    // The flows work on the workspace and the service, so they are created last and released
    // first.
    flows = std::make_unique<DualTakeFlows>(*workspace, *api, takeDialogs);
    QObject::connect(workspace.get(), &TessalyDAWState::saveConfirmation,
                     [this](const QString& t, bool preview) {
                       messages << t;
                       previews << preview;
                     });
    // The changed signal can fire many times with one text. Only a text that differs from the last
    // one is kept, which leaves the sequence of statuses in order.
    QObject::connect(workspace.get(), &TessalyDAWState::changed, [this] {
      if (statuses.isEmpty() || statuses.back() != QString::fromStdString(s().statusMessage))
        statuses << QString::fromStdString(s().statusMessage);
    });

    s().songDuration = 10.0;
    s().channels = {kLead, kDouble};
    s().activeStem = "vocals";
    // The tracks start at different times, 0.5 and 0.7, so a test can tell whose notes were sent
    // and whether the target was moved.
    s().allStemsNotes.set("vocals", xrayedNotes(0.5));
    s().allStemsNotes.set("vocals2", xrayedNotes(0.7));
    s().allStemsContinuousXray.set("vocals", {{0.5, 60.0}, {0.52, 60.1}});
    s().allStemsContinuousXray.set("vocals2", {{0.7, 60.0}, {0.72, 60.2}});
    s().stemAudioBytes.set("vocals", toSharedBytes(test::tonesWav(1.0, {{0.1, 0.9, 262.0}})));
    s().stemAudioBytes.set("vocals2", toSharedBytes(test::tonesWav(1.0, {{0.2, 0.9, 262.0}})));
    // 100 values over a 10 s song make 10 values per second, the scale by which an offset becomes
    // a number of meter values.
    s().getChannelState("vocals2").rmsEnvelope = std::vector<double>(100, 0.5);
  }
  void TearDown() override {
    // Tear-down runs against the order of construction: the users of the workspace go first, then
    // the workspace, and the server and engine only once nothing uses them.
    flows.reset();
    api.reset();
    workspace.reset();
    server.stop();
    engine.deinit();
  }

  // Runs the lead as source and the double as target, then checks that the busy state is released.
  // Successful and failing tests both come through here, so the check covers each outcome.
  void compare() {
    QCoro::waitFor(flows->_runAnyToAnyForensicAlign(kLead, kDouble));
    EXPECT_FALSE(s().isProcessing);
    EXPECT_EQ(s().progress, 0.0);
    EXPECT_EQ(s().statusMessage, "");
  }
  // Only the offset and the audio vary. The note is written for an offset of 0.25, from 0.7 to
  // 0.95 and from 2.0 to 2.25, and stays the same for another offset.
  std::string successAnswer(double offset) const {
    Json answer = Json::parse(R"({"status": "success", "confidence_score": 0.91,
        "shifted_notes": [{"start_time": 0.95, "end_time": 2.25, "actual_midi": 60.0}],
        "contour_1": [[0.5, 60.0]], "contour_2": [[0.95, 60.0]],
        "identical_regions": [{"start": 0.5, "end": 1.6}, {"start": 3.0, "end": 4.5}]})");
    answer["offset_sec"] = offset;
    answer["aligned_audio_b64"] = alignedAudio.toBase64().toStdString();
    return answer.dump();
  }
  TessalyDAWStateBase& s() { return workspace->base; }

  audio::AudioEngine engine;
  test::ScriptedHttpServer server;
  test::ScriptedDialogs dialogs;
  ScriptedTakeDialogs takeDialogs;
  QTemporaryDir docs;
  std::mutex mutex;
  int startStatus = 200;
  // A start is accepted when the status is "processing" and a call id is given. The task id is
  // passed on in the status requests.
  std::string startBody = R"({"status": "processing", "call_id": "call1", "task_id": "task9"})";
  std::vector<std::string> polls{R"({"status": "processing", "progress": 40, "stage": "Aligning"})"};
  std::string finalAnswer;
  std::string secondTakeAnswer;
  // The tone begins at 0.45, the target's 0.2 plus the 0.25 offset, so these bytes differ from the
  // target's own and a replacement can be detected.
  const QByteArray alignedAudio = test::tonesWav(1.0, {{0.45, 0.9, 262.0}});
  std::unique_ptr<TessalyDAWState> workspace;
  std::unique_ptr<DawApiService> api;
  std::unique_ptr<DualTakeFlows> flows;
  QStringList messages;
  QList<bool> previews;
  QStringList statuses;
};

TEST_F(DualTakeFlowsTest, AnAlignmentIsAppliedToTheTargetInOrder) {
  finalAnswer = successAnswer(0.25);
  // Copied before the run, because a successful alignment replaces the target's audio in the
  // state.
  const QByteArray targetAudio = toQByteArray(*s().stemAudioBytes.find("vocals2"));
  const std::size_t undoDepth = s().undoStack.size();
  compare();

  // What was sent: both tracks' notes and audio under their labels.
  const auto requests = server.requests();
  // One upload, one progress answer and one final answer make at least three requests.
  ASSERT_GE(requests.size(), 3u);
  const auto& upload = requests[0];
  EXPECT_EQ(upload.files.find("session_id")->second.content, "temp_session");
  EXPECT_EQ(Json::parse(upload.files.find("notes_a_json")->second.content), toJson(xrayedNotes(0.5)));
  EXPECT_EQ(Json::parse(upload.files.find("notes_b_json")->second.content), toJson(xrayedNotes(0.7)));
  EXPECT_EQ(upload.files.find("file_1")->second.filename, "Lead Vocal");
  EXPECT_EQ(upload.files.find("file_2")->second.filename, "Double");
  EXPECT_EQ(QByteArray::fromStdString(upload.files.find("file_2")->second.content), targetAudio);
  EXPECT_EQ(requests[1].target, "/api/dual-take/status/call1?task_id=task9");
  // These texts are gone when the flow ends, so they are looked up in the recorded list. The last
  // one is put together from the progress and stage of the queued poll.
  EXPECT_TRUE(statuses.contains("Uploading Double and Lead Vocal for alignment..."));
  EXPECT_TRUE(statuses.contains("[5%] Initializing task on the analysis server..."));
  EXPECT_TRUE(statuses.contains("[40%] Aligning"));

  // a–c: notes from the answer, the target's trace moved, both traces overlaid.
  EXPECT_EQ((*s().allStemsNotes.find("vocals2"))[0].startTime(), 0.95);
  // Each time moves by the offset, 0.7 + 0.25 and 0.72 + 0.25, while the pitches stay. The sums
  // are computed in floating point, hence the tolerance below, whereas the note time arrives ready
  // in the answer and is compared exactly.
  const ContourTrace shifted{{0.95, 60.0}, {0.97, 60.2}};
  ASSERT_EQ(s().allStemsContinuousXray.find("vocals2")->size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NEAR((*s().allStemsContinuousXray.find("vocals2"))[i].time, shifted[i].time, 1e-12);
    EXPECT_NEAR(s().dualTraceB[i].time, shifted[i].time, 1e-12);
  }
  // The source is the reference, so its trace is overlaid unshifted.
  EXPECT_EQ(s().dualTraceA, *s().allStemsContinuousXray.find("vocals"));
  // d, e: the server's contours and regions, the labels, the overlay on.
  EXPECT_EQ(s().dualContour2, Json::parse("[[0.95, 60.0]]"));
  EXPECT_EQ(s().identicalMatchRegions.size(), 2u);
  EXPECT_EQ(s().dualLabel1, "Lead Vocal");
  EXPECT_EQ(s().dualLabel2, "Double");
  EXPECT_TRUE(s().isDualContourActive);
  // f, g: the aligned audio replaced the target's, and it has a voice again.
  EXPECT_EQ(toQByteArray(*s().stemAudioBytes.find("vocals2")), alignedAudio);
  EXPECT_TRUE(s().stemHandles.contains("vocals2"));
  // h: round(0.25 × 100 / 10) = 3 silent values in front of the meter envelope.
  const auto& envelope = s().getChannelState("vocals2").rmsEnvelope;
  // The exact value is 2.5, so this also fixes the rounding: halves go up to 3, where rounding to
  // even would give 2 and a size of 102.
  ASSERT_EQ(envelope.size(), 103u);
  EXPECT_EQ(std::vector<double>(envelope.begin(), envelope.begin() + 4), (std::vector<double>{0, 0, 0, 0.5}));
  // i: dirty, and the aligned state is an undo step.
  EXPECT_TRUE(s().dirtyStems.contains("vocals2"));
  // Exactly one step is added, so a single undo covers the whole alignment.
  EXPECT_EQ(s().undoStack.size(), undoDepth + 1);
  // j, k: the preview message with its "Ok", then the summary.
  ASSERT_FALSE(messages.isEmpty());
  // The offset is in seconds in the answer and shown in milliseconds: 0.25 becomes 250.
  EXPECT_EQ(messages.back(), "Auto-Aligned! Offset applied: 250 ms.");
  EXPECT_TRUE(previews.back());
  ASSERT_EQ(takeDialogs.summaries.size(), 1u);
  const MatchSummary& summary = takeDialogs.summaries.front();
  EXPECT_EQ(summary.regionCount, 2);
  EXPECT_EQ(summary.sourceLabel, "Lead Vocal");
  EXPECT_EQ(summary.targetLabel, "Double");
  EXPECT_DOUBLE_EQ(summary.confidence, 0.91);
  EXPECT_DOUBLE_EQ(summary.offsetSeconds, 0.25);
}

// A render of the target's edits was made before the alignment: the aligned
// take plays, not the render that playback would otherwise prefer.
TEST_F(DualTakeFlowsTest, AnAlignmentLetsTheTargetsEarlierRenderGo) {
  finalAnswer = successAnswer(0.25);
  // The earlier render is known both in memory and by its cache path. Both entries have to go,
  // since a rendered version is looked up under its own key, apart from the aligned audio stored
  // under "vocals2".
  s().stemAudioBytes.set("vocals2_rendered", toSharedBytes(test::tonesWav(1.0, {{0.2, 0.9, 330.0}})));
  // No such file is written. Only the entry in the map matters here.
  s().cachedStemPaths.set("vocals2_rendered", docs.filePath("task9_vocals2_rendered.ogg").toStdString());
  compare();

  EXPECT_FALSE(s().stemAudioBytes.contains("vocals2_rendered"));
  EXPECT_FALSE(s().cachedStemPaths.contains("vocals2_rendered"));
  EXPECT_EQ(toQByteArray(*s().stemAudioBytes.find("vocals2")), alignedAudio);
  EXPECT_TRUE(s().stemHandles.contains("vocals2"));
  EXPECT_TRUE(s().dirtyStems.contains("vocals2")) << "the edits wait to be rendered again";
}

TEST_F(DualTakeFlowsTest, StemsKeptOnlyAsCacheFilesAreFoundAsPlaybackFindsThem) {
  // An analysed stem lives in the stem cache, not in memory.
  const QByteArray cached = test::tonesWav(0.5, {{0.1, 0.4, 330.0}});
  const QString path = docs.filePath(QStringLiteral("task_vocals2.wav"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(cached);
  file.close();
  // With the buffer gone from memory, the upload can only get the target's audio from the cache
  // file.
  s().stemAudioBytes.erase("vocals2");
  s().cachedStemPaths.set("vocals2", path.toStdString());
  finalAnswer = successAnswer(0.0);
  compare();
  // The file parts are copied into a local value, so they stay valid however long the returned
  // request list lives.
  const auto sent = server.requests().front().files;
  EXPECT_EQ(QByteArray::fromStdString(sent.find("file_2")->second.content), cached);
  EXPECT_TRUE(s().isDualContourActive);

  // Nowhere at all (no cache file, no server task): nothing is sent.
  s().allStemsNotes.set("vocals2", xrayedNotes(0.7));
  // The target got aligned audio in memory from the first run, so now the source is the one
  // removed. One track without audio is enough to stop before the upload.
  s().stemAudioBytes.erase("vocals");
  s().cachedStemPaths.erase("vocals");
  // The first comparison switched the overlay on. It is cleared so the last check shows that the
  // second run did not switch it on again.
  s().isDualContourActive = false;
  const std::size_t before = server.requests().size();
  messages.clear();
  compare();
  EXPECT_EQ(server.requests().size(), before);
  EXPECT_EQ(messages, QStringList{"Error: Audio data missing from RAM cache."});
  EXPECT_FALSE(s().isDualContourActive);
}

// The cases stop the flow at different stages: the upload, the start answer, the job itself and
// the reading of its result. A "success" with a malformed field has to be refused before any of it
// is applied.
TEST_F(DualTakeFlowsTest, AFailedComparisonSaysWhyAndChangesNothing) {
  struct Case {
    const char* name;
    int startStatus;
    std::string startBody;
    std::string finalAnswer;
    QString message;
  };
  // There is no task id here: a call id alone is enough for the flow to go on to the status
  // request.
  const std::string started = R"({"status": "processing", "call_id": "call1"})";
  const Case cases[] = {
      {"upload refused", 500, "{}", "", "Comparison Error: Upload error: 500"},
      {"no call id", 200, R"({"status": "processing"})", "", "Comparison Error: Server failed to start job."},
      {"not processing", 200, R"({"status": "queued", "call_id": "c"})", "",
       "Comparison Error: Server failed to start job."},
      {"the job failed", 200, started, R"({"status": "error", "detail": "boom"})",
       "Comparison Error: Alignment failed on server."},
      {"an answer of the wrong shape", 200, started, R"({"status": "success", "identical_regions": 3})",
       "Comparison Error: the alignment answer \"identical_regions\" must be a list"},
  };
  // This keeps the shared pointer, so the later comparison asks whether the state still holds the
  // very same buffer, not just equal bytes.
  const auto audioBefore = *s().stemAudioBytes.find("vocals2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startStatus = c.startStatus;
    startBody = c.startBody;
    finalAnswer = c.finalAnswer;
    // Without this, the default progress entry would be served ahead of the case's final answer.
    polls.clear();
    messages.clear();
    compare();
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages.back(), c.message);
    EXPECT_FALSE(s().isDualContourActive);
    EXPECT_TRUE(s().dualTraceB.empty());
    // A trace still starting at 0.7 and an envelope still 100 values long show that neither the
    // shift nor the silent padding was applied.
    EXPECT_EQ(s().allStemsContinuousXray.find("vocals2")->front().time, 0.7);
    EXPECT_EQ(*s().stemAudioBytes.find("vocals2"), audioBefore);
    EXPECT_EQ(s().getChannelState("vocals2").rmsEnvelope.size(), 100u);
  }
}

// Runs the flow three times on one session: a mix that succeeds, a vocal that fails and a
// cancelled pick. The later runs start from what the earlier ones left, so their order matters.
TEST_F(DualTakeFlowsTest, ASecondTakeTurnsTheOverlayOnAndShowsItsLineOrNothing) {
  takeDialogs.file = PickedFile{"take b.wav", {}, test::tonesWav(0.5, {{0.1, 0.4, 262.0}})};
  takeDialogs.type = TakeAudioType::mix;
  secondTakeAnswer = R"({"status": "complete", "result": {"notes": [{"start_time": 0.1, "pitch": 60.2}]}})";
  QCoro::waitFor(flows->_loadSecondaryVocalTake());
  EXPECT_TRUE(s().showSecondaryTake);
  ASSERT_TRUE(s().secondaryTake);
  ASSERT_EQ(s().secondaryTake->notes.size(), 1u);
  EXPECT_EQ(s().secondaryTake->notes[0]["pitch"], 60.2);
  EXPECT_FALSE(s().isProcessing);
  const auto upload = server.requests().front();
  // The chosen type travels as the text "true" and also decides the status shown: a mix has its
  // vocals isolated, while a plain vocal goes straight to extraction.
  EXPECT_EQ(upload.files.find("is_mix")->second.content, "true");
  EXPECT_EQ(upload.files.find("file")->second.filename, "take b.wav");
  EXPECT_TRUE(statuses.contains("Isolating vocals..."));

  // A job that fails leaves the overlay on with a fresh, empty line.
  secondTakeAnswer = R"({"status": "error", "message": "The uploaded take could not be read."})";
  takeDialogs.type = TakeAudioType::vocal;
  QCoro::waitFor(flows->_loadSecondaryVocalTake());
  EXPECT_TRUE(s().showSecondaryTake);
  // The take object exists after a failure too, but the note from the first run is gone, so the
  // old line cannot pass for the new take.
  ASSERT_TRUE(s().secondaryTake);
  EXPECT_TRUE(s().secondaryTake->notes.empty());
  EXPECT_FALSE(s().isProcessing);
  ASSERT_FALSE(messages.isEmpty());
  EXPECT_EQ(messages.back(), "Secondary load error: The uploaded take could not be read.");
  EXPECT_TRUE(statuses.contains("Extracting X-ray data for Take B..."));

  // Nothing picked: nothing happens.
  takeDialogs.file.reset();
  // Counted after the two earlier uploads, so an unchanged number shows that cancelling sends
  // nothing.
  const std::size_t before = server.requests().size();
  QCoro::waitFor(flows->_loadSecondaryVocalTake());
  EXPECT_EQ(server.requests().size(), before);
}

}  // namespace
}  // namespace tessaly
