/*
 * Runs DawApiService's render, export and export-dialog calls to their end against a scripted
 * local HTTP server, then checks the requests sent, the messages shown and the workspace left
 * behind. The server handlers answer from `script`, which a test fills in before it blocks on
 * QCoro::waitFor. A successful flow passes through up to four endpoints in turn: a session if
 * there is no task id, the render upload, status polling, then the download. SetUp leaves one
 * edited vocal stem loaded, and tests alter that starting point before they start a flow.
 */
#include <gtest/gtest.h>

#include "OfflineWorkspace.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>

#include "QtPrinters.h"
#include "ScriptedDialogs.h"
#include "ScriptedHttpServer.h"
#include "app/api/DawApiService.h"
#include "app/workspace/DawAudioController.h"
#include "app/workspace/SharedBytesQt.h"
#include "app/workspace/TessalyDAWState.h"
#include "audio/wav/WavWriter.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;

// Fills half of kWavSampleRate samples with one level, so files made with different levels can be
// told apart by their bytes.
std::string wavText(float level) {
  const std::vector<float> samples(audio::kWavSampleRate / 2, level);
  const auto bytes = audio::encodeWav(samples);
  return std::string(bytes.begin(), bytes.end());
}

// What the scripted analysis server answers; the test thread sets it before
// a flow starts.
struct ServerScript {
  int sessionStatus = 200;
  int renderStatus = 200;
  std::string renderBody = R"({"status": "success", "job_id": "render-job"})";
  std::chrono::milliseconds renderDelay{0};
  int statusCode = 200;
  std::string statusBody =
      R"({"status": "complete", "progress": 100, "result": {"file_id": "f1", "format": "opus"}})";
  int downloadStatus = 200;
  // Made at level 0.25 while the session's own files use 0.1, so a check on the saved bytes can't
  // pass with the original stem. It is WAV data even though it goes out as audio/ogg.
  std::string downloadBody = wavText(0.25f);
};

class RenderFlowsTest : public ::testing::Test {
 protected:
  // The server has to be running before its address is read, and the workspace has to exist before
  // the service is built on it and openEditedSession fills it. After a fatal failure here, gtest
  // skips the test body but still calls TearDown.
  void SetUp() override {
    ASSERT_TRUE(test::startOfflineEngine(engine));
    server.handle("POST", "/analyze-advanced", [this](const httplib::Request&, httplib::Response& res) {
      res.status = script.sessionStatus;
      res.set_content(R"({"task_id": "task9", "job_id": "analysis-job"})", "application/json");
    });
    server.handle("POST", "/batch-render-and-mix", [this](const httplib::Request&, httplib::Response& res) {
      // The script is copied before the sleep because the client may give up first. With a delay
      // of 800 ms and an answer timeout of 300 ms, the test thread goes on to the next case and
      // resets the script while this handler still sleeps; the late answer then comes from the
      // copies.
      const auto delay = script.renderDelay;
      const int status = script.renderStatus;
      const std::string body = script.renderBody;
      std::this_thread::sleep_for(delay);
      res.status = status;
      res.set_content(body, "application/json");
    });
    server.handle("GET", "/get-task-status", [this](const httplib::Request&, httplib::Response& res) {
      ++statusRequests;
      res.status = script.statusCode;
      res.set_content(script.statusBody, "application/json");
    });
    // The server matches this path as a regular expression, so any file id named in the status
    // answer is served, provided it has no slash.
    server.handle("GET", R"(/api/download-mix/([^/]+))",
                  [this](const httplib::Request&, httplib::Response& res) {
                    res.status = script.downloadStatus;
                    res.set_content(script.downloadBody, "audio/ogg");
                  });
    server.start();

    WorkspaceTiming timing;
    timing.pollIntervalMs = 1;
    // Has to stay below the 800 ms delay of the unanswered render case, or that case would get its
    // answer instead of timing out.
    timing.renderAnswerTimeoutMs = 300;
    workspace = std::make_unique<TessalyDAWState>(
        WorkspaceServices{engine, [this](const QString& m, const QString& s) { log << (s + ": " + m); },
                          docs.path(), QString(), [] { return QString(); }, timing});
    s().apiBaseUrl = server.baseUrl();
    api = std::make_unique<DawApiService>(*workspace, dialogs);
    QObject::connect(
        workspace.get(), &TessalyDAWState::saveConfirmation,
        [this](const QString& t, bool preview) { messages << (preview ? "[preview] " + t : t); });
    openEditedSession();
  }
  // Takes down the user before the used: the service refers to the workspace, and the workspace to
  // the engine. The resets also work on null pointers, as when SetUp stopped early.
  void TearDown() override {
    api.reset();
    workspace.reset();
    server.stop();
    engine.deinit();
  }

  // A song loaded from "take.final.wav" with a vocal stem on disk, playing
  // in the engine, and one edited note.
  void openEditedSession() {
    const QString mix = docs.filePath("cached_original_mix.dat");
    writeFile(mix, wavText(0.1f));
    const QString vocals = docs.filePath("vocals.ogg");
    writeFile(vocals, wavText(0.1f));
    // The flows depend on these bytes: with only the path below left, neither a render nor an
    // export sends anything.
    s().originalMixBytes = toSharedBytes(QByteArray::fromStdString(wavText(0.1f)));
    s().originalMixLocalPath = mix.toStdString();
    s().originalFileName = "take.final.wav";
    s().cachedStemPaths.set("vocals", vocals.toStdString());
    s().generatedStems.insert("vocals");
    s().activeStem = "vocals";
    NoteList notes;
    notes.push_back(NoteRecord(Json::parse(R"({"start_time": 0.1, "end_time": 0.4, "actual_midi": 62})")));
    s().allStemsNotes.set("vocals", notes);
    s().dirtyStems.insert("vocals");
    QCoro::waitFor(workspace->audio().loadStemPlayerSource("vocals", "", ""));
    ASSERT_TRUE(s().stemHandles.contains("vocals"));
  }
  // ASSERT_TRUE needs a void function. A failed open leaves only this helper, and the caller runs
  // on to its next line.
  static void writeFile(const QString& path, const std::string& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
  }
  TessalyDAWStateBase& s() { return workspace->base; }
  std::vector<test::RecordedRequest> requestsTo(const std::string& path) {
    std::vector<test::RecordedRequest> found;
    for (const auto& r : server.requests())
      if (r.path == path) found.push_back(r);
    return found;
  }
  static std::string field(const test::RecordedRequest& request, const std::string& name) {
    const auto it = request.files.find(name);
    return it == request.files.end() ? std::string("<absent>") : it->second.content;
  }
  // One form field can carry several files, so all entries under the name are collected. Equal
  // keys keep the order they were added in, which lets tests compare whole lists.
  static std::vector<std::string> fileNames(const test::RecordedRequest& request, const std::string& name) {
    std::vector<std::string> names;
    for (auto [it, end] = request.files.equal_range(name); it != end; ++it)
      names.push_back(it->second.filename);
    return names;
  }

  audio::AudioEngine engine;
  test::ScriptedHttpServer server;
  test::ScriptedDialogs dialogs;
  QTemporaryDir docs;
  ServerScript script;
  std::atomic<int> statusRequests{0};
  std::unique_ptr<TessalyDAWState> workspace;
  std::unique_ptr<DawApiService> api;
  QStringList log, messages;
};

TEST_F(RenderFlowsTest, ARenderedStemReplacesTheVoiceAndBecomesTheCleanState) {
  const auto oldVoice = *s().stemHandles.find("vocals");
  s().activeSources.erase("vocals");  // not taking part in playback before
  QCoro::waitFor(api->renderStemEdits("vocals"));

  // No task yet: a session is opened from the cached original mix first.
  const auto sessions = requestsTo("/analyze-advanced");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(field(sessions[0], "upload_type"), "stem");
  EXPECT_EQ(field(sessions[0], "stem_target"), "vocals");
  EXPECT_EQ(field(sessions[0], "instruments_json"), R"(["vocals"])");
  EXPECT_EQ(fileNames(sessions[0], "file"), std::vector<std::string>{"master.wav"});
  EXPECT_EQ(s().taskId, "task9");

  const auto renders = requestsTo("/batch-render-and-mix");
  ASSERT_EQ(renders.size(), 1u);
  EXPECT_EQ(field(renders[0], "task_id"), "task9");
  EXPECT_EQ(field(renders[0], "is_test_mode"), "false");
  EXPECT_EQ(field(renders[0], "export_format"), "opus");
  // The name is built from the task id and the stem's key: task9 and vocals give
  // stems_task9_vocals.ogg.
  EXPECT_EQ(fileNames(renders[0], "audio_stems"), std::vector<std::string>{"stems_task9_vocals.ogg"});
  EXPECT_EQ(renders[0].files.find("render_data_file")->second.content_type, "text/plain; charset=utf-8");
  const Json document = Json::parse(field(renders[0], "render_data_file"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : document.items()) keys.push_back(k);
  // Compares the order as well as the names. The expected order isn't alphabetical, so Json has to
  // keep keys in the order they were added.
  EXPECT_EQ(keys, (std::vector<std::string>{"mixer_state", "edits", "solo_stem", "processing_mode"}));
  EXPECT_EQ(document["edits"][0]["actual_midi"], 62);
  // The id f1 comes from the result in the status answer. `path` leaves out the query and `target`
  // keeps it, so the format is visible only here.
  EXPECT_EQ(requestsTo("/api/download-mix/f1").front().target, "/api/download-mix/f1?format=opus");

  // The rendered audio is kept, plays as the stem, and is the clean state.
  const QString rendered = docs.filePath("task9_vocals_rendered.ogg");
  QFile file(rendered);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), script.downloadBody);
  EXPECT_EQ(*s().cachedStemPaths.find("vocals_rendered"), rendered.toStdString());
  EXPECT_TRUE(s().stemAudioBytes.contains("vocals_rendered"));
  const auto newVoice = *s().stemHandles.find("vocals");
  EXPECT_NE(newVoice, oldVoice);
  EXPECT_TRUE(engine.isValidVoiceHandle(newVoice));
  EXPECT_FALSE(engine.isValidVoiceHandle(oldVoice));
  EXPECT_TRUE(s().activeSources.contains("vocals"));
  EXPECT_TRUE(s().dirtyStems.empty());
  EXPECT_TRUE(s().cleanNotesBaseline.sharesValue("vocals", s().allStemsNotes));
  EXPECT_EQ(messages.back(), "[preview] Stem updated — tap Play to hear edits.");
  EXPECT_FALSE(s().isRendering);
  EXPECT_EQ(s().exportStatus, "");
  EXPECT_TRUE(log.filter("renderStemEdits UI").size() >= 3);
}

TEST_F(RenderFlowsTest, AStemWithoutACachedFileSendsNoAudio) {
  // With a task id present no session is opened, and the render goes out without audio. Without a
  // task id, an empty cache makes the flow fail, as the first failure case shows.
  s().taskId = "task1";
  s().cachedStemPaths.erase("vocals");
  QCoro::waitFor(api->renderStemEdits("vocals"));
  ASSERT_EQ(requestsTo("/batch-render-and-mix").size(), 1u);
  EXPECT_TRUE(fileNames(requestsTo("/batch-render-and-mix")[0], "audio_stems").empty());
  EXPECT_TRUE(requestsTo("/analyze-advanced").empty());
}

TEST_F(RenderFlowsTest, NothingHappensWithoutTheOriginalMix) {
  s().originalMixBytes.reset();  // as after a session recovery
  QCoro::waitFor(api->renderStemEdits("vocals"));
  QCoro::waitFor(api->exportFinalMaster("wav"));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(messages.isEmpty());
}

// One row of the failure table. `arrange` breaks a single step, and the same breakage is run
// through a render and an export, whose messages can differ in wording, as in "unknown error" and
// "Unknown error".
struct FailureCase {
  const char* name;
  std::function<void(ServerScript&, TessalyDAWStateBase&)> arrange;
  const char* renderMessage;
  const char* exportMessage;
};

// Runs each row as a render and then as an export on the same workspace. Whatever one run left
// changed would reach the next, so the loop resets its inputs first and restores the paths
// afterwards.
TEST_F(RenderFlowsTest, EachFailureIsReportedAndLeavesTheWorkspaceAsItWas) {
  const std::vector<FailureCase> cases{
      {"no cached stem", [](ServerScript&, TessalyDAWStateBase& st) { st.cachedStemPaths = {}; },
       "Render failed: No valid track state found in cache.",
       "Export failed: No valid track state found in cache."},
      {"session refused", [](ServerScript& sc, TessalyDAWStateBase&) { sc.sessionStatus = 500; },
       "Render failed: Could not build a backend framework pipeline target session.",
       "Export failed: Could not build a backend framework pipeline target session."},
      {"render not answered", [](ServerScript& sc, TessalyDAWStateBase&) { sc.renderDelay = 800ms; },
       "Render failed: Upload timed out. Connection is too slow.", "Export failed: The request timed out."},
      {"render refused",
       [](ServerScript& sc, TessalyDAWStateBase&) {
         sc.renderStatus = 500;
         sc.renderBody = "boom";
       },
       "Render failed: Server error 500: boom", "Export failed: Server error 500: boom"},
      {"refused with a message",
       [](ServerScript& sc, TessalyDAWStateBase&) {
         sc.renderBody = R"({"status": "error", "message": "no GPU"})";
       },
       "Render failed: no GPU", "Export failed: no GPU"},
      {"refused without a message",
       [](ServerScript& sc, TessalyDAWStateBase&) { sc.renderBody = R"({"status": "busy"})"; },
       "Render failed: unknown error", "Export failed: Unknown error"},
      {"job failed",
       [](ServerScript& sc, TessalyDAWStateBase&) {
         sc.statusBody = R"({"status": "error", "message": "bad notes"})";
       },
       "Render failed: bad notes", "Export failed: bad notes"},
      {"task gone", [](ServerScript& sc, TessalyDAWStateBase&) { sc.statusCode = 404; },
       "Render failed: Task expired or crashed on server",
       "Export failed: Task expired or crashed on server"},
      {"no result",
       [](ServerScript& sc, TessalyDAWStateBase&) { sc.statusBody = R"({"status": "complete"})"; },
       "Render failed: Render polling failed.", "Export failed: Master render polling failed."},
      {"download refused", [](ServerScript& sc, TessalyDAWStateBase&) { sc.downloadStatus = 404; },
       "Render failed: Failed to download preview audio.",
       "Export failed: Failed to download final master audio."},
  };
  const auto voice = *s().stemHandles.find("vocals");
  for (const FailureCase& c : cases) {
    for (const bool exporting : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (exporting ? " (export)" : " (render)"));
      script = ServerScript{};
      // One case empties this map, so it is saved before `arrange` runs and put back at the end.
      const auto paths = s().cachedStemPaths;
      // An earlier run that got past the session step may leave task9 behind. Clearing it makes
      // each run need a session of its own, which the refused session case depends on.
      s().taskId.reset();
      c.arrange(script, s());
      messages.clear();
      if (exporting)
        QCoro::waitFor(api->exportFinalMaster("wav"));
      else
        QCoro::waitFor(api->renderStemEdits("vocals"));
      EXPECT_EQ(messages.back(), exporting ? c.exportMessage : c.renderMessage);
      EXPECT_FALSE(s().isRendering || s().isExporting);
      EXPECT_EQ(s().exportStatus, "");
      EXPECT_EQ(s().progress, 0.0);
      EXPECT_EQ(*s().stemHandles.find("vocals"), voice);
      EXPECT_TRUE(s().dirtyStems.contains("vocals"));
      EXPECT_FALSE(s().cachedStemPaths.contains("vocals_rendered"));
      EXPECT_TRUE(dialogs.offered.isEmpty());
      s().cachedStemPaths = paths;
    }
  }
}

TEST_F(RenderFlowsTest, AJobThatNeverEndsIsPolledAHundredTimes) {
  s().taskId = "task1";
  // A 500 from the status endpoint doesn't end the polling, unlike the 404 in the failure table,
  // so the flow asks until its limit.
  script.statusCode = 500;
  QCoro::waitFor(api->renderStemEdits("vocals"));
  EXPECT_EQ(statusRequests, 100);
  // The message speaks of five minutes, but the limit is a count: at a 1 ms interval the hundredth
  // poll comes far sooner.
  EXPECT_EQ(messages.back(), "Render failed: Polling timed out after 5 minutes.");
}

TEST_F(RenderFlowsTest, TheMasterIsOfferedUnderTheSongsNameAndFormat) {
  s().taskId = "task1";
  // A second key for the same file. Both are uploaded under names made from their keys, not from
  // the path.
  s().cachedStemPaths.set("vocals_rendered", docs.filePath("vocals.ogg").toStdString());
  dialogs.saveAnswer.path = docs.filePath("out.flac");
  QCoro::waitFor(api->exportFinalMaster("flac"));

  const auto renders = requestsTo("/batch-render-and-mix");
  ASSERT_EQ(renders.size(), 1u);
  EXPECT_EQ(field(renders[0], "export_format"), "flac");
  EXPECT_EQ(fileNames(renders[0], "audio_stems"),
            (std::vector<std::string>{"stems_task1_vocals.ogg", "stems_task1_vocals_rendered.ogg"}));
  const Json document = Json::parse(field(renders[0], "render_data_file"));
  EXPECT_FALSE(document.contains("solo_stem"));
  EXPECT_EQ(document["all_stems_notes"]["vocals"][0]["actual_midi"], 62);
  // Only the last extension is removed: take.final.wav becomes take.final before the suffix is
  // added. The format is the one asked for, although the scripted status answer says opus.
  EXPECT_EQ(dialogs.offered, (QStringList{"take.final_tessaly_master", "flac", "audio/flac"}));
  EXPECT_EQ(dialogs.savedBytes.toStdString(), script.downloadBody);
  EXPECT_EQ(messages.back(), "Master mix saved as FLAC.");
  EXPECT_FALSE(s().isExporting);

  // Cancelling the save dialog says so and writes nothing.
  const QStringList before = QDir(docs.path()).entryList(QDir::Files);
  // An answer without a path stands for a cancelled dialog.
  dialogs.saveAnswer = {};
  QCoro::waitFor(api->exportFinalMaster("mp3"));
  EXPECT_EQ(messages.back(), "Export cancelled.");
  EXPECT_EQ(QDir(docs.path()).entryList(QDir::Files), before);
}

TEST_F(RenderFlowsTest, TheExportDialogStartsTheExportInTheChosenFormat) {
  s().taskId = "task1";
  dialogs.exportFormat = QStringLiteral("wav");
  QCoro::waitFor(api->_showExportDialog());
  ASSERT_EQ(requestsTo("/batch-render-and-mix").size(), 1u);
  // The list holds the name, the format and the MIME type. If nothing was offered, value(1) gives
  // an empty string and the check fails normally.
  EXPECT_EQ(dialogs.offered.value(1), "wav");

  dialogs.exportFormat.reset();
  QCoro::waitFor(api->_showExportDialog());
  EXPECT_EQ(requestsTo("/batch-render-and-mix").size(), 1u);
}

}  // namespace
}  // namespace tessaly
