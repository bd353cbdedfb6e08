// /batch-render-and-mix and /api/download-mix on the real server: a stem
// render and a master export from upload to download, and bad requests.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "BackendFixture.h"
#include "audio/decode/AudioDecoder.h"
#include "server/analysis/SyntheticVoice.h"
#include "server/http/Log.h"
#include "server/http/ServerApp.h"
#include "server/jobs/AnalysisModule.h"

namespace tessaly::server::test {
namespace {

using OJson = nlohmann::ordered_json;

// Two notes a whole tone apart in 1.5 s of audio. The edits in these tests use the same note
// times, 0.2 to 0.7 s and 0.8 to 1.3 s.
std::string takeWav(double midi) {
  analysis::VoiceOptions options;
  const auto samples = analysis::singNotes({{0.2, 0.7, midi}, {0.8, 1.3, midi + 2}}, 1.5, options);
  return wavBytes(samples);
}

// Asks for 44100 Hz, the rate by which the callers turn seconds into frames. A failed decode is
// recorded as a test failure and gives empty audio.
audio::DecodedAudio decode(const std::string& body) {
  auto decoded =
      audio::decodeMemory(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()), 44100);
  EXPECT_TRUE(decoded) << decoded.error();
  return decoded ? *decoded : audio::DecodedAudio{};
}

// Each test gets its own data directory, server and analysed task, so nothing rendered in one test
// can be found by another. A render goes out through `renderForm`, `addStem` and `render`, which
// posts the form and then polls the job.
class RenderHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setQuietLog(true);
    ServerOptions options;
    // Port 0 lets the system pick a free port; `start()` returns the one it got, and the client
    // connects to that.
    options.port = 0;
    options.dataDir = temp_.path() / "data";
    options.updateClientSettings = false;
    options.threadCount = 4;
    options.quiet = true;
    app_ = std::make_unique<ServerApp>(openServerContext(options));
    AnalysisOptions analysisOptions;
    // Kept small so that the size limit can be crossed with a few megabytes in
    // BadRequestsFailClearly.
    analysisOptions.maxUploadBytes = 4 * 1024 * 1024;
    analysisOptions.workers = 2;
    // The module is added before the server starts, and the task is opened last because that needs
    // a running server and a connected client.
    app_->addModule(std::make_unique<AnalysisModule>(app_->context(), analysisOptions));
    client_ = std::make_unique<httplib::Client>("127.0.0.1", app_->start());
    client_->set_read_timeout(30);
    taskId_ = openTask();
  }
  void TearDown() override {
    // The client goes first, so it does not outlive the server it talks to.
    client_.reset();
    app_->stop();
  }

  // The upload answers with two ids: the job id is polled until the analysis ends, while the task
  // id is what later render requests refer to.
  std::string openTask() {
    const httplib::MultipartFormDataItems items{{"upload_type", "stem", "", ""},
                                                {"stem_target", "vocals", "", ""},
                                                {"instruments_json", "[\"vocals\"]", "", ""},
                                                {"file", takeWav(60), "master.wav", "audio/wav"}};
    const auto res = client_->Post("/analyze-advanced", items);
    EXPECT_TRUE(res && res->status == 200);
    const Json body = Json::parse(res->body);
    EXPECT_EQ(waitForJob(body["job_id"])["status"], "complete");
    return body["task_id"];
  }
  // Polls every 50 ms for up to 600 rounds, about 30 s plus the time of the requests. Both
  // "complete" and "error" end the wait; a failed request or a timeout gives a null Json. The
  // query parameter is called task_id but carries a job id.
  Json waitForJob(const std::string& jobId) {
    for (int i = 0; i < 600; ++i) {
      const auto res = client_->Get(("/get-task-status?task_id=" + jobId).c_str());
      if (!res || res->status != 200) return Json();
      Json status = Json::parse(res->body);
      if (status["status"] == "complete" || status["status"] == "error") return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Json();
  }
  // The order of the parts matters: BadRequestsFailClearly changes the task through `items[0]` and
  // the document through the last item, so new parts belong between them or after the form is
  // built.
  httplib::MultipartFormDataItems renderForm(const OJson& document, const std::string& format) {
    return {{"task_id", taskId_, "", ""},
            {"is_test_mode", "false", "", ""},
            {"export_format", format, "", ""},
            {"render_data_file", document.dump(), "render_data.json", "text/plain; charset=utf-8"}};
  }
  // The stem key travels only in the file name, between the task id and the extension. The tests
  // send WAV bytes under this .ogg name as well, so a render has to cope with content that differs
  // from the extension.
  void addStem(httplib::MultipartFormDataItems& items, const std::string& key, const std::string& bytes) {
    items.push_back({"audio_stems", bytes, "stems_" + taskId_ + "_" + key + ".ogg", "audio/ogg"});
  }
  Reply post(const httplib::MultipartFormDataItems& items) {
    return postForm(*client_, "/batch-render-and-mix", items);
  }
  // Starts a render and answers its final status.
  Json render(const httplib::MultipartFormDataItems& items) {
    // Only the start of the job is checked here. A render that fails later still answers 200 at
    // this point, and its error shows in the returned status.
    const Reply started = post(items);
    EXPECT_EQ(started.status, 200) << started.text;
    EXPECT_EQ(started.body["status"], "success");
    return waitForJob(started.body.value("job_id", ""));
  }

  TempDir temp_;
  std::unique_ptr<ServerApp> app_;
  std::unique_ptr<httplib::Client> client_;
  std::string taskId_;
};

TEST_F(RenderHttpTest, StemRenderAndMasterExportFromUploadToDownload) {
  OJson edits = OJson::array();
  // The first note is shifted but audible and the second is muted, so the second one's silence
  // marks audio that went through the render.
  for (const auto& [start, end, muted] : {std::tuple{0.2, 0.7, false}, std::tuple{0.8, 1.3, true}}) {
    OJson n;
    n["start_time"] = start;
    n["end_time"] = end;
    n["semitone_shift"] = 1;
    n["isMuted"] = muted;
    edits.push_back(n);
  }
  OJson stemDocument;
  stemDocument["mixer_state"] = OJson::object();
  stemDocument["edits"] = edits;
  stemDocument["solo_stem"] = "vocals";
  stemDocument["processing_mode"] = "classic";
  auto items = renderForm(stemDocument, "opus");
  addStem(items, "vocals", takeWav(60));
  const Json stemStatus = render(items);
  ASSERT_EQ(stemStatus["status"], "complete") << stemStatus.dump();
  EXPECT_EQ(stemStatus["result"]["format"], "opus");
  const std::string stemFile = stemStatus["result"]["file_id"];
  const auto stem = client_->Get(("/api/download-mix/" + stemFile + "?format=opus").c_str());
  ASSERT_TRUE(stem);
  ASSERT_EQ(stem->status, 200);
  EXPECT_EQ(stem->get_header_value("Content-Type"), "audio/ogg");
  const auto rendered = decode(stem->body);
  // The 30 ms of tolerance leaves room for padding added by the lossy codecs.
  EXPECT_NEAR(static_cast<double>(rendered.frames()) / 44100.0, 1.5, 0.03);
  double mutedEnergy = 0;
  // Reads the first channel, 50 ms inside both ends of the muted note. The sum runs over 0.4 *
  // 44100 = 17640 frames, so the check is on the mean absolute level; it is not exactly zero
  // because Opus is lossy.
  for (auto f = std::llround(0.85 * 44100); f < std::llround(1.25 * 44100); ++f)
    mutedEnergy += std::abs(rendered.samples[static_cast<std::size_t>(f * rendered.channels)]);
  EXPECT_LT(mutedEnergy / (0.4 * 44100), 1e-3);

  // The master takes the rendered vocals over the plain ones, and every format downloads.
  OJson mixer;
  mixer["vocals"] = OJson{{"volume", 0.8}, {"pan", 0.2}};
  // The bass is sent but muted. Its second note sounds at the same time as the muted vocal note,
  // so a bass that leaked into the mix would break the silence check below.
  mixer["bass"] = OJson{{"isMuted", true}};
  OJson masterDocument;
  masterDocument["mixer_state"] = mixer;
  // No pending edits are given, so the silence in the master can only come from the
  // `vocals_rendered` part.
  masterDocument["all_stems_notes"] = OJson::object();
  masterDocument["processing_mode"] = "advanced";
  for (const std::string format : {"wav", "flac", "mp3"}) {
    items = renderForm(masterDocument, format);
    addStem(items, "vocals", takeWav(60));
    // The Opus file downloaded above goes back in as a stem, beside the plain vocals it has to
    // replace.
    addStem(items, "vocals_rendered", stem->body);
    addStem(items, "bass", takeWav(40));
    const Json status = render(items);
    ASSERT_EQ(status["status"], "complete") << status.dump();
    EXPECT_EQ(status["result"]["format"], format);
    const auto master = client_->Get(
        ("/api/download-mix/" + std::string(status["result"]["file_id"]) + "?format=" + format).c_str());
    ASSERT_TRUE(master);
    ASSERT_EQ(master->status, 200) << format;
    const auto mix = decode(master->body);
    EXPECT_EQ(mix.channels, 2);
    EXPECT_NEAR(static_cast<double>(mix.frames()) / 44100.0, 1.5, 0.03) << format;
    if (format == "wav") {
      EXPECT_EQ(master->get_header_value("Content-Type"), "audio/wav");
      double mutedNote = 0;
      // The mix is interleaved stereo, so index 2 * f is the left sample of frame f.
      for (auto f = std::llround(0.85 * 44100); f < std::llround(1.25 * 44100); ++f)
        mutedNote += std::abs(mix.samples[static_cast<std::size_t>(2 * f)]);
      EXPECT_LT(mutedNote / (0.4 * 44100), 2e-3);  // the rendered vocals, and the bass muted
    }
  }

  // These are a well-formed id that no render has, an encoded path that climbs out of the folder,
  // and a real id asked for in a format it was not rendered in. All three get the same 404.
  EXPECT_EQ(client_->Get("/api/download-mix/AAAAAAAAAAAAAAAAAAAAAAAA?format=wav")->status, 404);
  EXPECT_EQ(client_->Get("/api/download-mix/..%2F..%2Fsource?format=wav")->status, 404);
  EXPECT_EQ(client_->Get(("/api/download-mix/" + stemFile + "?format=wav").c_str())->status, 404);
}

// Edits not yet rendered reach the master, and a stem the workstation holds
// only in memory (no part sent) comes from the task's own copy.
TEST_F(RenderHttpTest, AMasterCarriesPendingEditsOfStemsHeldByTheTask) {
  OJson muted;
  muted["start_time"] = 0.8;
  muted["end_time"] = 1.3;
  muted["isMuted"] = true;
  OJson document;
  document["mixer_state"] = OJson::object();
  // Pending edits are keyed by stem here, unlike the flat `edits` list of a stem render.
  document["all_stems_notes"]["vocals"] = OJson::array({muted});
  document["processing_mode"] = "classic";
  const Json status = render(renderForm(document, "wav"));
  ASSERT_EQ(status["status"], "complete") << status.dump();
  const auto master =
      client_->Get(("/api/download-mix/" + std::string(status["result"]["file_id"]) + "?format=wav").c_str());
  ASSERT_TRUE(master);
  ASSERT_EQ(master->status, 200);
  const auto mix = decode(master->body);
  // Mean absolute level of the left channel between two times in seconds, for an interleaved
  // stereo mix.
  const auto level = [&](double from, double to) {
    double sum = 0;
    for (auto f = std::llround(from * 44100); f < std::llround(to * 44100); ++f)
      sum += std::abs(mix.samples[static_cast<std::size_t>(2 * f)]);
    return sum / ((to - from) * 44100);
  };
  // Shows that the master has sound at all; without it, a wholly silent file would pass the check
  // on the muted note.
  EXPECT_GT(level(0.3, 0.6), 0.01);    // the first note sings
  EXPECT_LT(level(0.85, 1.25), 1e-3);  // the muted one does not
}

TEST_F(RenderHttpTest, BadRequestsFailClearly) {
  OJson master;
  master["mixer_state"] = OJson::object();
  // Refused at once.
  auto items = renderForm(master, "wav");
  // Bad requests fail in two ways: those here are refused by the HTTP status of the post, while
  // the cases further down are accepted and fail inside the job.
  items[0].content = "no-such-task-0000000000";
  EXPECT_EQ(post(items).status, 404);
  items = renderForm(master, "wav");
  // Removes the last part, `render_data_file`, leaving a form without its document.
  items.pop_back();
  Reply reply = post(items);
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body["status"], "error");
  // The second text is balanced JSON with 500000 nested arrays, so getting a 400 back also shows
  // that the server survives reading it.
  for (const std::string& text : {std::string("{not json"), R"({"mixer_state":)" + std::string(500000, '[') +
                                                                std::string(500000, ']') + "}"}) {
    items = renderForm(master, "wav");
    items.back().content = text;
    reply = post(items);
    EXPECT_EQ(reply.status, 400) << reply.text;
    EXPECT_EQ(reply.body["status"], "error") << reply.text;
  }
  items = renderForm(master, "wav");
  // This name lacks the stems, task and key pattern that `addStem` builds, and it climbs out of
  // its folder.
  items.push_back({"audio_stems", takeWav(60), "../../evil.ogg", "audio/ogg"});
  EXPECT_EQ(post(items).status, 400);
  items = renderForm(master, "wav");
  // Each part alone is under the cap; only the sum of 5 MB exceeds it, so the limit has to count
  // the whole upload.
  addStem(items, "vocals", std::string(3 * 1024 * 1024, '\0'));
  addStem(items, "bass", std::string(2 * 1024 * 1024, '\0'));  // together above the 4 MB cap
  EXPECT_EQ(post(items).status, 413);

  // Accepted, then the job fails with a reason.
  const struct {
    std::string format;
    std::string stemBytes;
    OJson mixer;
    // A piece of text that the job's message must contain, not the whole message.
    std::string reason;
  } cases[] = {
      {"aiff", takeWav(60), OJson::object(), "Unsupported export format"},
      {"wav", "not audio at all", OJson::object(), "The audio of stem \"vocals\" could not be decoded: "},
      {"wav", takeWav(60), OJson{{"vocals", OJson{{"volume", "loud"}}}}, "mixer state of \"vocals\""}};
  for (const auto& c : cases) {
    // `master` is reused, so each case sets its own mixer state and none carries over from the
    // case before.
    master["mixer_state"] = c.mixer;
    items = renderForm(master, c.format);
    addStem(items, "vocals", c.stemBytes);
    const Json status = render(items);
    EXPECT_EQ(status["status"], "error") << c.reason;
    EXPECT_NE(status.value("message", "").find(c.reason), std::string::npos) << status.dump();
    // The message is shown to the client, so it must not reveal where the server keeps its data.
    EXPECT_EQ(status.value("message", "").find(temp_.path().string()), std::string::npos) << status.dump();
  }
}

}  // namespace
}  // namespace tessaly::server::test
