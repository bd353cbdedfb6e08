/*
 * Runs DawApiService against an in-process HTTP server, scripted dialogs and an offline audio
 * engine, from upload and job polling to X-Ray traces, autosave and recovery. A test sets the next
 * status answer through fields of the fixture, starts an operation, and turns the event loop until
 * the workspace state shows the outcome. The server's handlers run outside the test's thread,
 * hence the mutex around the answer and the atomic counters. Texts for the user arrive through the
 * saveConfirmation signal and are gathered in messages, while diagnostics go to log. SetUp
 * shortens the intervals and timeouts so that repeated polls and expired waits fit into a short
 * test.
 */
#include <gtest/gtest.h>

#include "OfflineWorkspace.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <atomic>

#include "QtPrinters.h"
#include "ScriptedDialogs.h"
#include "ScriptedHttpServer.h"
#include "app/api/DawApiService.h"
#include "app/workspace/DawAudioController.h"
#include "app/workspace/TessalyDAWState.h"
#include "audio/wav/WavWriter.h"
#include "core/persistence/Autosave.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;

// A constant level of 0.2 for the given time; the default of one second matches the duration of
// 1.0 in the scripted results. The stem route serves these WAV bytes as audio/ogg, so a stem loads
// by its content and not by the announced type.
std::string wavText(double seconds = 1.0) {
  const std::vector<float> samples(static_cast<std::size_t>(seconds * audio::kWavSampleRate), 0.2f);
  const auto bytes = audio::encodeWav(samples);
  return std::string(bytes.begin(), bytes.end());
}

// Only the answer for a whole mix lists valid_stems; for another target the list is erased and the
// notes, envelopes and duration stay.
Json completeAnswer(const char* target) {
  Json result = Json::parse(R"({"valid_stems": ["vocals", "bass"],
      "all_stems_notes": {"vocals": [{"start_time": 0.1, "end_time": 0.6, "actual_midi": 64}],
                          "bass": [{"start_time": 0.0, "end_time": 1.0, "actual_midi": 40}]},
      "stem_rms_data": {"vocals": [0.1, 0.2, 0.3], "bass": [0.5]},
      "duration": 1.0})");
  if (std::string(target) != "mix") result.erase("valid_stems");
  return Json{{"status", "complete"}, {"progress", 100}, {"message", "Done"}, {"result", result}};
}

// Polls `condition` on the event loop for up to `ms`.
bool eventually(const std::function<bool()>& condition, int ms = 30000) {
  // Counts the sleeps and not the clock: 30000 means up to 3000 rounds of 10 ms, and a slow
  // condition stretches the total.
  for (int waited = 0; waited < ms; waited += 10) {
    if (condition()) return true;
    // Waiting on a coroutine keeps the event loop turning, so poll timers and network replies go
    // on. A plain thread sleep would hold up the very work being waited for.
    QCoro::waitFor(QCoro::sleepFor(10ms));
  }
  // One more look, because the condition may have come true during the last sleep.
  return condition();
}

class DawApiServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::startOfflineEngine(engine));
    // The pattern takes any task and any stem, so every download of a stem succeeds with the same
    // second of audio.
    server.handle("GET", R"(/api/stem/([^/]+)/([^/]+))", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(wavText(), "audio/ogg");
    });
    server.handle("GET", "/get-task-status", [this](const httplib::Request& req, httplib::Response& res) {
      // Counted before the delay and the status check, so slow and refused polls count as well.
      ++statusRequests;
      if (statusDelay.count()) std::this_thread::sleep_for(statusDelay);
      if (statusCode != 200) {
        res.status = statusCode;
        return;
      }
      // Taken only after the delay, so answer() is not blocked while a request is held back. A
      // request already waiting therefore returns the answer set last, not the one in place when
      // it arrived.
      std::lock_guard lock(answerMutex);
      res.set_content(statusAnswer.dump(), "application/json");
      lastJob = req.get_param_value("task_id");
    });
    server.start();
    WorkspaceTiming timing;
    // With 20 ms between polls, 41 failed ones need about a second. The upload timeout of 300 ms
    // is chosen against the 800 ms answer in the failed upload test, and the debounce of 100 ms
    // against the waits in the autosave test.
    timing.pollIntervalMs = 20;
    timing.autoSaveDebounceMs = 100;
    timing.uploadAnswerTimeoutMs = 300;
    // The token is read through a callback at the time it is needed, so a test can sign in halfway
    // by assigning the token field. It starts empty, which means signed out.
    workspace = std::make_unique<TessalyDAWState>(
        WorkspaceServices{engine, [this](const QString& m, const QString& s) { log << (s + ": " + m); },
                          docs.path(), QString(), [this] { return token; }, timing});
    workspace->base.apiBaseUrl = server.baseUrl();
    api = std::make_unique<DawApiService>(*workspace, dialogs);
    QObject::connect(workspace.get(), &TessalyDAWState::saveConfirmation,
                     [this](const QString& t, bool) { messages << t; });
    // Settings outlive a workspace, so the pending job recorded by an earlier upload would
    // otherwise still be there.
    QSettings().clear();
  }
  // The order follows the use: the service works on the workspace, and the workspace on the
  // engine, so they go in that order. The server stops before the fixture's members are destroyed,
  // because its handlers read and write them.
  void TearDown() override {
    api.reset();
    workspace.reset();
    server.stop();
    engine.deinit();
  }
  void answer(const Json& json) {
    std::lock_guard lock(answerMutex);
    statusAnswer = json;
  }
  TessalyDAWStateBase& s() { return workspace->base; }
  // Returns copies in the order of arrival, so the list stays as it was while the server records
  // more requests.
  std::vector<test::RecordedRequest> requestsTo(const std::string& path) {
    std::vector<test::RecordedRequest> found;
    for (const auto& r : server.requests())
      if (r.path == path) found.push_back(r);
    return found;
  }

  audio::AudioEngine engine;
  test::ScriptedHttpServer server;
  test::ScriptedDialogs dialogs;
  QTemporaryDir docs;
  std::unique_ptr<TessalyDAWState> workspace;
  std::unique_ptr<DawApiService> api;
  QStringList log, messages;
  QString token;
  std::mutex answerMutex;
  // A job runs on until a test says otherwise, so a poll does not end by itself.
  Json statusAnswer = Json{{"status", "running"}};
  std::atomic<int> statusCode{200};
  std::atomic<int> statusRequests{0};
  std::chrono::milliseconds statusDelay{0};
  std::string lastJob;
};

TEST_F(DawApiServiceTest, AFinishedMixAnalysisBecomesTracksNotesAndLoadedStems) {
  s().taskId = "task1";
  s().isProcessing = true;
  answer(Json{{"status", "running"}});
  api->pollForStemData("job1", "mix");
  // A request must have reached the server while the answer was still "running"; otherwise the
  // default text below might never be shown.
  ASSERT_TRUE(eventually([&] { return statusRequests > 0; }));
  EXPECT_TRUE(eventually([&] { return s().statusMessage == "Processing..."; }));  // no "message": the default
  EXPECT_EQ(s().progress, 0.0);
  statusDelay = 60ms;  // slower than the interval: ticks overlap and all see "complete"
  // At 60 ms an answer and 20 ms an interval, about three ticks start before the first answer is
  // back.
  answer(completeAnswer("mix"));
  ASSERT_TRUE(eventually([&] { return !s().isProcessing; }));
  QCoro::waitFor(QCoro::sleepFor(200ms));  // late ticks take the result in again

  ASSERT_EQ(s().channels.size(), 2u);  // never duplicated
  EXPECT_EQ(s().channels[0].label, "Vocals");
  EXPECT_EQ(s().channels[1].label, "BASS");
  EXPECT_EQ(s().activeStem, "vocals");
  EXPECT_EQ(s().allStemsNotes.find("vocals")->size(), 1u);
  EXPECT_TRUE(s().cleanNotesBaseline.contains("bass"));
  EXPECT_EQ(s().getChannelState("vocals").rmsEnvelope, (std::vector<double>{0.1, 0.2, 0.3}));
  EXPECT_TRUE(s().getChannelState("instrumental").isMuted);
  EXPECT_DOUBLE_EQ(s().songDuration, 1.0);
  // For a duration of 1.0 the loop end and the second marker have to agree, both at 0.95.
  EXPECT_DOUBLE_EQ(s().loopEnd, 0.95);
  EXPECT_DOUBLE_EQ(s().markers[1].time, 0.95);
  // The task_id parameter of a status request carries the job id, not the workspace's "task1".
  EXPECT_EQ(lastJob, "job1");
  EXPECT_TRUE(engine.isValidVoiceHandle(*s().stemHandles.find("vocals")));
  EXPECT_TRUE(engine.isValidVoiceHandle(*s().stemHandles.find("bass")));
  EXPECT_EQ(s().statusMessage, "");
}

// The drums asked for on demand come with the kit: the pieces are what is
// heard, so each one gets its notes and a voice; the drum stem is cached.
TEST_F(DawApiServiceTest, AGeneratedDrumStemBringsItsKitWithAVoiceForEachPiece) {
  s().taskId = "task1";
  s().isProcessing = true;
  // Only the kick has notes here. The other pieces are named in valid_stems but missing from
  // all_stems_notes, and each must still get its voice.
  Json result = Json::parse(R"({"valid_stems": ["drums", "kick", "snare", "hihat", "toms", "cymbals"],
      "all_stems_notes": {"drums": [], "kick": [{"start_time": 0.0, "end_time": 0.1, "actual_midi": 36}]},
      "duration": 1.0})");
  answer(Json{{"status", "complete"}, {"progress", 100}, {"result", result}});
  api->pollForStemData("job2", "drums");
  ASSERT_TRUE(eventually([&] { return !s().isProcessing; }));
  for (const char* piece : {"kick", "snare", "hihat", "toms", "cymbals"}) {
    EXPECT_TRUE(s().generatedStems.contains(piece)) << piece;
    EXPECT_TRUE(s().activeSources.contains(piece)) << piece;
    ASSERT_TRUE(s().stemHandles.contains(piece)) << piece;
    EXPECT_TRUE(engine.isValidVoiceHandle(*s().stemHandles.find(piece))) << piece;
  }
  EXPECT_EQ(s().allStemsNotes.find("kick")->size(), 1u);
  EXPECT_FALSE(s().stemHandles.contains("drums"));
  EXPECT_TRUE(s().cachedStemPaths.contains("drums"));
}

TEST_F(DawApiServiceTest, APollAnsweredWithAnotherStatusEndsWithItsCode) {
  s().taskId = "task1";
  s().isProcessing = true;
  // Switched on beforehand, as for a stem that is on its way; the failure has to switch it off
  // again.
  s().activeSources.insert("vocals");
  statusCode = 500;
  api->pollForStemData("job1", "vocals");
  ASSERT_TRUE(eventually([&] { return !s().isProcessing; }));
  EXPECT_EQ(s().statusMessage, "Error: Server returned 500");
  EXPECT_FALSE(s().activeSources.contains("vocals"));
  EXPECT_EQ(messages, QStringList{"Processing Error: Server returned 500"});
  const int requests = statusRequests;
  // Five poll intervals, enough for a timer still running to show up in the count.
  QCoro::waitFor(QCoro::sleepFor(100ms));
  EXPECT_EQ(statusRequests, requests);  // the poll stopped
}

TEST_F(DawApiServiceTest, TheFortyFirstFailedPollGivesUp) {
  s().isProcessing = true;
  s().apiBaseUrl = "http://127.0.0.1:9";  // nothing listens there
  api->pollForStemData("job1", "vocals");
  ASSERT_TRUE(eventually([&] { return !s().isProcessing; }, 10000));
  // Forty failed connections are borne in silence and the next one ends the poll, with one message
  // for the user. An answer with a wrong status, as in the test before, ends it at once.
  EXPECT_EQ(log.filter("Polling network blink (app likely backgrounded): ").size(), 41);
  EXPECT_EQ(messages, QStringList{"Connection lost. Please check your internet."});
}

TEST_F(DawApiServiceTest, UploadingAMixSendsTheFormAndFollowsTheJob) {
  std::vector<std::string> fieldOrder;
  std::map<std::string, httplib::MultipartFormData> form;
  // Registered on the raw server to read the parts as they arrive. That keeps the order of the
  // fields, which the map by name would lose.
  server.raw().Post("/analyze-advanced",
                    [&](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& read) {
                      // For each part the first callback delivers its name and file name, then the
                      // second delivers its content, possibly in several pieces. The last name in
                      // fieldOrder is therefore the part being filled, and the content is appended
                      // instead of assigned.
                      read(
                          [&](const httplib::MultipartFormData& part) {
                            fieldOrder.push_back(part.name);
                            form[part.name] = part;
                            return true;
                          },
                          [&](const char* data, size_t length) {
                            form[fieldOrder.back()].content.append(data, length);
                            return true;
                          });
                      res.set_content(R"({"task_id": "task9", "job_id": "job9"})", "application/json");
                    });
  const std::string audio = wavText();
  // The path is empty, so the upload and the preview have to work from the bytes in memory.
  dialogs.file = PickedFile{"song.mp3", "", QByteArray::fromStdString(audio)};
  dialogs.uploadType = UploadTypeAnswer{"mix", "vocals"};
  dialogs.instruments = InstrumentsAnswer{false, false};
  s().stemHandles.set("old", 12345);  // an earlier file's voice is forgotten
  s().cachedStemPaths.set("old", "/tmp/old.ogg");

  QCoro::waitFor(api->loadFileAndAnalyze());
  EXPECT_EQ(dialogs.asked,
            (QStringList{"open", "Audio Upload Type", "Select Acoustic Profile", "OPTIMIZE EXTRACTION"}));
  EXPECT_EQ(form.find("instruments_json")->second.content, R"(["bass","drums","piano","other"])");
  EXPECT_EQ(form.find("upload_type")->second.content, "mix");
  // The dialog's answer also holds "vocals", but a mix has no single target, so that second value
  // must not reach the form.
  EXPECT_EQ(form.find("stem_target")->second.content, "none");
  EXPECT_EQ(form.find("acoustic_profile")->second.content, "standard");
  EXPECT_EQ(form.find("is_test_mode")->second.content, "false");
  EXPECT_EQ(form.find("file")->second.filename, "song.mp3");
  EXPECT_EQ(form.find("file")->second.content, audio);
  EXPECT_EQ(form.count("access_token"), 0u);  // nobody signed in
  EXPECT_EQ(fieldOrder, (std::vector<std::string>{"instruments_json", "upload_type", "stem_target",
                                                  "acoustic_profile", "is_test_mode", "file"}));

  EXPECT_EQ(*s().taskId, "task9");
  EXPECT_EQ(*s().jobId, "job9");
  // The upload is over but the job is not: the status answer is still "running", so one flag holds
  // while the other has fallen.
  EXPECT_TRUE(s().isProcessing);
  EXPECT_FALSE(s().isUploading);
  EXPECT_TRUE(s().stemHandles.empty());
  EXPECT_FALSE(s().cachedStemPaths.contains("old"));
  EXPECT_TRUE(s().activeSources.contains("original"));
  EXPECT_TRUE(QFile::exists(docs.filePath("cached_original_mix.dat")));
  ASSERT_TRUE(s().originalMixHandle.has_value());
  EXPECT_TRUE(engine.isValidVoiceHandle(*s().originalMixHandle));
  // The job is also recorded as JSON text under one settings key. Comparing the whole object fixes
  // its four fields.
  const Json record = Json::parse(QSettings().value(kPendingBackendJobKey).toString().toStdString());
  EXPECT_EQ(record, (Json{{"job_id", "job9"},
                          {"task_id", "task9"},
                          {"job_type", "INITIAL_STEM_ANALYSIS"},
                          {"target", "mix"}}));
  ASSERT_TRUE(eventually([&] { return lastJob == "job9"; }));  // polling
}

TEST_F(DawApiServiceTest, AFailedUploadSaysWhy) {
  // Two ways to fail: a refusal at once, and a good answer that comes after 800 ms when the
  // workspace waits only 300 ms. The minutes named in the second text are fixed wording and do not
  // follow the timeout set here.
  const struct {
    int status;
    std::chrono::milliseconds delay;
    const char* message;
  } cases[] = {
      {500, 0ms, "Initialization Failed: Server rejected file upload"},
      {200, 800ms,
       "Initialization Failed: File upload timed out (4 min max). The server took too long to respond."},
  };
  // The route is scripted once, and this index tells its handler which case the loop has reached.
  std::atomic<int> current{0};
  server.handle("POST", "/analyze-advanced", [&](const httplib::Request&, httplib::Response& res) {
    const auto answerCase = cases[current];  // copied: a timed-out request outlives the test body
    std::this_thread::sleep_for(answerCase.delay);
    res.status = answerCase.status;
    res.set_content(R"({"task_id": "t", "job_id": "j"})", "application/json");
  });
  for (const auto& c : cases) {
    current = static_cast<int>(&c - cases);
    messages.clear();
    token = "user-token";
    dialogs.file = PickedFile{"take", "", QByteArray::fromStdString(wavText())};
    dialogs.uploadType = UploadTypeAnswer{"stem", "vocals"};
    QCoro::waitFor(api->loadFileAndAnalyze());
    EXPECT_EQ(messages, QStringList{c.message});
    EXPECT_FALSE(s().isProcessing);
    EXPECT_FALSE(s().isUploading);
    EXPECT_EQ(s().statusMessage, "Failed to start.");
    // The refused answer carries a task_id in its body too, so the status has to be judged before
    // the ids are taken in.
    EXPECT_FALSE(s().taskId.has_value());
    EXPECT_TRUE(s().stemAudioBytes.contains("vocals"));  // the single stem stays in memory
  }
}

TEST_F(DawApiServiceTest, StemGenerationNeedsASignInAndReportsRefusals) {
  s().taskId = "task1";
  // A stem that is already generated; the last call of this test asks for it again.
  s().generatedStems.insert("vocals");
  s().activeStem = "vocals";
  const auto noLogin = QCoro::waitFor(api->generateStemOnDemand("bass"));
  ASSERT_FALSE(noLogin.ok());
  EXPECT_EQ(noLogin.error(), "You must be logged in.");
  EXPECT_FALSE(s().isProcessing);

  token = "user-token";
  server.handle("POST", "/generate-stem-on-demand",
                [](const httplib::Request&, httplib::Response& res) { res.status = 422; });
  // The source is on when the request goes out, so the check after the 422 shows that the failure
  // turns it off.
  s().activeSources.insert("bass");
  QCoro::waitFor(api->generateStemOnDemand("bass"));
  EXPECT_EQ(messages, QStringList{"Failed to generate BASS stem: API Error: 422"});
  EXPECT_FALSE(s().activeSources.contains("bass"));
  EXPECT_FALSE(s().isProcessing);
  // One request in all: the call without a token was turned away before anything was sent.
  ASSERT_EQ(requestsTo("/generate-stem-on-demand").size(), 1u);

  QCoro::waitFor(api->generateStemOnDemand("vocals"));  // already there: nothing sent
  EXPECT_EQ(requestsTo("/generate-stem-on-demand").size(), 1u);
}

TEST_F(DawApiServiceTest, XrayRequestsThePitchTraceAndTakesItIn) {
  s().taskId = "task1";
  s().activeStem = "vocals";
  // A note at MIDI 69 moved up by one semitone, so it sounds at 70. The manifest has to give the
  // pitch as it sounds.
  s().allStemsNotes.set("vocals", *noteListFromJson(Json::parse(R"([{"start_time": 0, "end_time": 1,
      "actual_midi": 69, "semitone_shift": 1}])")));
  std::string manifest;
  // This answer only names the job. The contours come later, through the status route scripted
  // below.
  server.handle("POST", "/analyze-xray", [&](const httplib::Request& req, httplib::Response& res) {
    manifest = req.get_file_value("notes_manifest").content;
    res.set_content(R"({"job_id": "xjob"})", "application/json");
  });
  answer(Json{
      {"status", "complete"},
      {"result",
       {{"notes", Json::parse(R"([{"start_time": 0, "end_time": 1, "actual_midi": 69, "semitone_shift": 1,
                                          "contour": [1, 2, 3], "xray_cents": 2}])")},
        {"continuous_xray", Json::parse("[[0.0, 69.0], [0.01, 69.02]]")}}}});
  QCoro::waitFor(api->toggleXrayMode());
  // The toggle returns once the job is accepted; the result is still being polled for.
  EXPECT_TRUE(s().isXrayProcessing);
  // 440 Hz belongs to MIDI 69, and one semitone up gives 440 * 2^(1/12) = 466.16 Hz. Without the
  // shift the value would be 440.
  EXPECT_NEAR(Json::parse(manifest)[0]["target_freq"].get<double>(), 466.16, 0.01);
  ASSERT_TRUE(eventually([&] { return !s().isXrayProcessing; }));
  EXPECT_TRUE(s().xrayVisible);
  EXPECT_TRUE(s().rawNotes()[0].contour());
  EXPECT_EQ(s().rawNotes()[0].semitoneShift(), 1);
  EXPECT_EQ(s().continuousXray().size(), 2u);
  EXPECT_EQ(messages.back(), "X-Ray high-resolution tracking complete.");

  // Contours present: the toggle only hides and shows, without a request.
  QCoro::waitFor(api->toggleXrayMode());
  EXPECT_FALSE(s().xrayVisible);
  EXPECT_EQ(requestsTo("/analyze-xray").size(), 1u);
}

TEST_F(DawApiServiceTest, AnXrayJobTheServerLostResetsTheTask) {
  s().taskId = "task1";
  s().activeStem = "vocals";
  s().allStemsNotes.set("vocals", *noteListFromJson(Json::parse(R"([{"start_time": 0, "end_time": 1}])")));
  // The HTTP status stays 200, so the loss of the job shows only in the body.
  answer(Json{{"status", "error"}, {"message", "Task not found"}});
  // Answers slower than the poll interval: the ticks while a request is out
  // must neither ask again nor report the answer a second time.
  statusDelay = 150ms;
  api->pollForXrayReprocess("xjob", "vocals");
  ASSERT_TRUE(eventually([&] { return !messages.isEmpty(); }));
  EXPECT_FALSE(workspace->pollTimer.isActive());
  // About seven ticks of 20 ms fall within one answer of 150 ms. This poll keeps a single request
  // out at a time, unlike the stem poll, whose ticks may overlap.
  EXPECT_EQ(statusRequests, 1);
  EXPECT_EQ(messages, QStringList{"X-Ray Error: Task not found"});
  EXPECT_FALSE(s().taskId.has_value());
  EXPECT_FALSE(s().rawNotes()[0].contour());  // the notes stay as they were
}

TEST_F(DawApiServiceTest, TenChangesInQuickSuccessionSaveOnce) {
  s().taskId = "task1";
  // All ten calls fall within the debounce of 100 ms, so a single save follows the last of them.
  for (int i = 0; i < 10; ++i) workspace->triggerAutoSave();
  ASSERT_TRUE(eventually([&] { return log.contains("INFO: Auto-saved to disk silently."); }));
  // Three debounce periods, time for a second save to appear in the log if one were still due.
  QCoro::waitFor(QCoro::sleepFor(300ms));
  EXPECT_EQ(log.filter("Auto-saved").size(), 1);
  EXPECT_TRUE(QFile::exists(api->autosavePath()));

  s().taskId.reset();  // no server session: nothing is saved
  workspace->triggerAutoSave();
  // Without a task the timer is not even started.
  EXPECT_FALSE(workspace->autoSaveTimer.isActive());
}

// Adds an autosave left by an earlier run to the workspace of the base fixture. It goes through
// the same snapshot and encoder as a real save, so the recovery reads the true format, and it must
// be written before restoreAutoSaveOnStartup is called.
class AutosaveRecoveryTest : public DawApiServiceTest {
 protected:
  void writeAutosave(qint64 secondsAgo, const std::function<void(TessalyDAWStateBase&)>& edit = {}) {
    TessalyDAWStateBase saved;
    saved.taskId = "task1";
    saved.generatedStems.insert("vocals");
    saved.targetStems.insert("vocals");
    saved.activeStem = "vocals";
    saved.songDuration = 1.0;
    saved.allStemsNotes.set("vocals",
                            *noteListFromJson(Json::parse(R"([{"start_time": 0.2, "actual_midi": 62}])")));
    // This folder does not exist here, as when the documents folder has moved since the save. Only
    // the file name can still be of use.
    saved.cachedStemPaths.set("vocals", "/gone/folder/task1_vocals.ogg");
    // Runs last, so a test can override any of the values above; an empty function is skipped.
    if (edit) edit(saved);
    // The age is written into the JSON. The file itself is always new, so recovery has to go by
    // this stamp and not by the file's time.
    const auto stamp =
        QDateTime::currentDateTime().addSecs(-secondsAgo).toString(Qt::ISODateWithMs).toStdString();
    QFile file(api->autosavePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(encodeAutosave(takeAutosaveSnapshot(saved), stamp)));
  }
};

TEST_F(AutosaveRecoveryTest, ADayOldSessionComesBackWithItsAudio) {
  // 24 hours and 59 minutes are 89940 seconds, which in whole hours is still 24. The next test
  // uses 25 hours, 90000 seconds, and that session is discarded, so the limit lies between the
  // two.
  writeAutosave(24 * 3600 + 59 * 60);
  QFile stem(docs.filePath("task1_vocals.ogg"));  // the re-rooted cache file
  ASSERT_TRUE(stem.open(QIODevice::WriteOnly));
  stem.write(QByteArray::fromStdString(wavText()));
  stem.close();
  QCoro::waitFor(api->restoreAutoSaveOnStartup());
  EXPECT_EQ(*s().taskId, "task1");
  EXPECT_EQ(s().rawNotes().size(), 1u);
  // The stored path now points into the current documents folder, so later loads find the file as
  // well.
  EXPECT_EQ(*s().cachedStemPaths.find("vocals"), docs.filePath("task1_vocals.ogg").toStdString());
  EXPECT_TRUE(engine.isValidVoiceHandle(*s().stemHandles.find("vocals")));
  EXPECT_TRUE(requestsTo("/api/stem/task1/vocals").empty());  // played from the cache
  EXPECT_EQ(messages, QStringList{"Recovered previous unsaved session."});
  EXPECT_FALSE(s().isRestoringSession);
  EXPECT_FALSE(s().isProcessing);
}

TEST_F(AutosaveRecoveryTest, AnExpiredSessionIsDiscardedWithItsCache) {
  writeAutosave(25 * 3600);
  for (const char* name :
       {"cached_original_mix.dat", "abc_vocals_rendered.ogg", "imported_bass.ogg", "task1_vocals.ogg"}) {
    QFile f(docs.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  QCoro::waitFor(api->restoreAutoSaveOnStartup());
  EXPECT_FALSE(s().taskId.has_value());
  EXPECT_TRUE(s().rawNotes().empty());
  // The listing is complete: the autosave itself is gone, and so are the original mix, the
  // rendered and the imported file. A stem cached under the name of its task stays.
  EXPECT_EQ(QDir(docs.path()).entryList(QDir::Files), QStringList{"task1_vocals.ogg"});
  EXPECT_TRUE(messages.isEmpty());
}

TEST_F(AutosaveRecoveryTest, ABrokenFileLeavesAnEmptyUsableWorkspace) {
  // Three ways to be unreadable: text that is not JSON, a timestamp that is a number, and a
  // duration that is a string beside a proper timestamp. After each one the same workspace must
  // still be usable for the next.
  for (const char* text : {"{not json", R"({"timestamp": 5, "song_duration": 1})",
                           R"({"timestamp": "2026-01-01T00:00:00", "song_duration": "long"})"}) {
    QFile file(api->autosavePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    QCoro::waitFor(api->restoreAutoSaveOnStartup());
    EXPECT_FALSE(s().hasSession) << text;
    EXPECT_FALSE(s().isProcessing);
    EXPECT_FALSE(s().isRestoringSession);
    EXPECT_TRUE(messages.isEmpty());
  }
  // One line per broken file, and only in the log: the user is not told about a recovery that
  // found nothing usable.
  EXPECT_EQ(log.filter("Failed to restore autosave: ").size(), 3);
}

TEST_F(AutosaveRecoveryTest, AFailedSaveKeepsThePreviousFile) {
  writeAutosave(60);
  QFile before(api->autosavePath());
  ASSERT_TRUE(before.open(QIODevice::ReadOnly));
  const QByteArray previous = before.readAll();
  before.close();
  // The folder of the documents is replaced by a file: nothing can be written.
  QTemporaryDir other;
  QFile blocker(other.filePath("docs"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  WorkspaceServices services{engine, [this](const QString& m, const QString&) { log << m; },
                             other.filePath("docs")};
  TessalyDAWState blocked(services);
  DawApiService blockedApi(blocked, dialogs);
  blocked.base.taskId = "task2";
  // Called directly, without the debounce timer, so the attempt is over when waitFor returns.
  QCoro::waitFor(blockedApi._performAutoSave());
  EXPECT_EQ(log.filter("Auto-save failed silently: ").size(), 1);
  QFile after(api->autosavePath());
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  EXPECT_EQ(after.readAll(), previous);
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

// The failure rows of X-Ray: what the user is told and the state afterwards.
TEST_F(DawApiServiceTest, XrayFailuresAreReportedAndLeaveTheNotes) {
  // hasTask decides which routes matter. Without a task a server session is opened through
  // /analyze-advanced first, so sessionStatus counts; with one the request goes straight to
  // /analyze-xray and only xrayStatus does.
  struct Case {
    const char* name;
    bool hasTask;
    bool cached;
    int sessionStatus;  // /analyze-advanced
    int xrayStatus;     // /analyze-xray
    const char* message;
  };
  // The order of the checks shows here: the first row fails before any status counts, although
  // both are 200. The second has audio but no task and stops at the session's 500. The third skips
  // that step and meets the 503.
  const Case cases[] = {
      {"no cached audio", false, false, 200, 200, "Missing audio data. Available keys: []"},
      {"session refused", false, true, 500, 200,
       "Connection error: Could not establish background server session."},
      {"request refused", true, true, 200, 503, "Connection error: Server rejected X-Ray request."},
  };
  std::atomic<int> sessionStatus{200}, xrayStatus{200};
  server.handle("POST", "/analyze-advanced", [&](const httplib::Request&, httplib::Response& res) {
    res.status = sessionStatus;
    res.set_content(R"({"task_id": "t2", "job_id": "j2"})", "application/json");
  });
  server.handle("POST", "/analyze-xray", [&](const httplib::Request&, httplib::Response& res) {
    res.status = xrayStatus;
    res.set_content(R"({"job_id": "x"})", "application/json");
  });
  const QString cachedFile = docs.filePath("t_vocals.ogg");
  // An empty file is enough, because both routes answer without looking at what was uploaded.
  QFile(cachedFile).open(QIODevice::WriteOnly);
  for (const Case& c : cases) {
    sessionStatus = c.sessionStatus;
    xrayStatus = c.xrayStatus;
    messages.clear();
    // Task and cache are set anew for each row, so nothing is carried over from the row before.
    s().taskId.reset();
    if (c.hasTask) s().taskId = "task1";
    s().cachedStemPaths.clear();
    if (c.cached) s().cachedStemPaths.set("vocals", cachedFile.toStdString());
    s().activeStem = "vocals";
    s().allStemsNotes.set("vocals", *noteListFromJson(Json::parse(R"([{"start_time": 0, "end_time": 1}])")));
    QCoro::waitFor(api->toggleXrayMode());
    // Only the last message is compared, since the steps before the failure may report as well.
    EXPECT_EQ(messages.last(), c.message) << c.name;
    EXPECT_FALSE(s().xrayVisible) << c.name;
    EXPECT_FALSE(s().isXrayProcessing) << c.name;
    EXPECT_FALSE(s().rawNotes()[0].contour()) << c.name;
  }
  // Reprocess: the confirmation first; without cached audio it fails with its own text.
  s().taskId.reset();
  s().cachedStemPaths.clear();
  messages.clear();
  dialogs.confirmAnswer = false;
  QCoro::waitFor(api->forceReprocessXray());
  // Declining ends the matter without a word; the failure text comes only after consent.
  EXPECT_TRUE(messages.isEmpty());
  EXPECT_EQ(
      dialogs.confirmText,
      "This will re-run the heavy X-Ray pitch extraction on the server for the current [VOCALS] stem and "
      "overwrite your current pitch contours. Proceed?");
  dialogs.confirmAnswer = true;
  QCoro::waitFor(api->forceReprocessXray());
  EXPECT_EQ(messages, QStringList{"Reprocess failed: Audio data not found in cache."});
  EXPECT_FALSE(s().isXrayProcessing);
}

TEST_F(DawApiServiceTest, XrayPollEndsOnAnotherStatusAndOnTheTwentyFirstFailure) {
  s().taskId = "task1";
  statusCode = 500;
  api->pollForXrayReprocess("xjob", "vocals");
  ASSERT_TRUE(eventually([&] { return !messages.isEmpty(); }));
  EXPECT_EQ(messages, QStringList{"Server Error: Status 500. Session reset."});
  // A wrong status also drops the task, so the session does not go on with an id the server may no
  // longer know.
  EXPECT_FALSE(s().taskId.has_value());

  messages.clear();
  s().apiBaseUrl = "http://127.0.0.1:9";  // nothing listens there
  // Set by hand, because the poll is started directly and not through the toggle that would raise
  // the flag.
  s().isXrayProcessing = true;
  api->pollForXrayReprocess("xjob", "vocals");
  ASSERT_TRUE(eventually([&] { return !messages.isEmpty(); }, 10000));
  EXPECT_EQ(messages, QStringList{"Network timeout while polling server."});
  // Twenty failures are borne and the next one gives up, about half the patience of the stem poll
  // with its 41.
  EXPECT_EQ(log.filter("X-Ray polling network blink: ").size(), 21);
  EXPECT_FALSE(s().isXrayProcessing);
}

TEST_F(DawApiServiceTest, UploadsThatCannotStartSayNothingOrWhy) {
  // A cancelled dialog, or a file without bytes or path: nothing happens.
  dialogs.file.reset();
  QCoro::waitFor(api->loadFileAndAnalyze());
  dialogs.file = PickedFile{"ghost.wav", "", {}};
  dialogs.uploadType = UploadTypeAnswer{"stem", "vocals"};
  QCoro::waitFor(api->loadFileAndAnalyze());
  dialogs.file = PickedFile{"song.wav", "", QByteArray::fromStdString(wavText())};
  dialogs.uploadType = UploadTypeAnswer{"mix", "vocals"};
  // The file and the type are chosen, but the next dialog is dismissed. Nothing may have been sent
  // or shown by then, so the questions have to be finished before the upload begins.
  dialogs.profile.reset();
  QCoro::waitFor(api->loadFileAndAnalyze());
  // Covers the three attempts above together.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(s().hasSession);
  EXPECT_TRUE(messages.isEmpty());

  // Audio the engine cannot read is not previewed, and the upload still goes out.
  server.handle("POST", "/analyze-advanced", [](const httplib::Request&, httplib::Response& res) {
    // The status stays at 200, so the upload itself succeeds and the failure comes from reading
    // the answer.
    res.set_content("not json", "text/plain");
  });
  dialogs.file = PickedFile{"notes.txt", "", "this is not audio"};
  dialogs.uploadType = UploadTypeAnswer{"stem", "vocals"};
  QCoro::waitFor(api->loadFileAndAnalyze());
  EXPECT_FALSE(log.filter("Audio preview setup failed (non-fatal): ").isEmpty());
  EXPECT_EQ(requestsTo("/analyze-advanced").size(), 1u);
  ASSERT_EQ(messages.size(), 1);
  // Only the beginning is compared, because the rest is the wording of the underlying error.
  EXPECT_TRUE(messages[0].startsWith("Initialization Failed: "));

  // An import whose answer is unusable says so; its track stays.
  messages.clear();
  dialogs.file = PickedFile{"take2.wav", "", QByteArray::fromStdString(wavText())};
  dialogs.importedType = "Vocals";
  QCoro::waitFor(api->importIndividualStem());
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].startsWith("Import matrix generation crashed: "));
  // The imported take has a numbered key of its own, and the failed analysis does not remove its
  // track again.
  EXPECT_EQ(s().channels.back().key, "vocals2");
  EXPECT_FALSE(s().isProcessing);
}

}  // namespace
}  // namespace tessaly
