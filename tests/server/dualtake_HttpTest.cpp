// The take-comparison routes of the real server on a free loopback port:
// a second take's pitch line as a job, a comparison of two generated takes
// polled to its end, and the answers to bad requests.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "BackendFixture.h"
#include "audio/decode/AudioDecoder.h"
#include "reports_Fixture.h"
#include "server/analysis/SyntheticVoice.h"
#include "server/dualtake/DualTakeModule.h"
#include "server/dualtake/SyntheticTakes.h"
#include "server/http/Log.h"
#include "server/http/ServerApp.h"
#include "server/jobs/AnalysisModule.h"

namespace tessaly::server::test {
namespace {

using analysis::SungNote;
// Starts a server with the analysis and take-comparison modules in this process, posts takes as
// multipart forms and follows each job through its status route. The POST answers with ids, and
// the result comes later: a second take's pitch line through /get-task-status, a comparison
// through /api/dual-take/status. Expected values are worked out from the generated melody and a
// known delay, so the answers can be checked against the truth. Each test gets its own server,
// port and data directory.
constexpr int kRate = 44100;

// The last note ends at 4.6 s, so the take can be delayed by 0.25 s within its 5.5 s without
// losing any of it. The pause from 2.5 to 2.9 s has no true pitch.
const std::vector<SungNote> kMelody{{0.3, 0.9, 62.0, 5.5, 30.0},
                                    {0.9, 1.6, 65.0, 5.8, 30.0},
                                    {1.6, 2.5, 69.0, 5.2, 30.0},
                                    {2.9, 3.6, 67.0, 5.5, 30.0},
                                    {3.6, 4.6, 64.0, 6.0, 30.0}};
constexpr double kSeconds = 5.5;

std::vector<float> melodySamples() {
  analysis::VoiceOptions options;
  options.noiseSnrDb = 35.0;
  return analysis::singNotes(kMelody, kSeconds, options);
}

class DualTakeHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setQuietLog(true);
    ServerOptions options;
    // Port 0 lets the system pick a free port, so test runs side by side do not collide. The
    // actual port is what start() returns further down.
    options.port = 0;
    options.dataDir = temp_.path() / "data";
    options.updateClientSettings = false;
    options.threadCount = 4;
    options.quiet = true;
    app_ = std::make_unique<ServerApp>(openServerContext(options));
    AnalysisOptions analysis;
    analysis.maxUploadBytes = kMaxUpload;
    analysis.workers = 1;
    app_->addModule(std::make_unique<AnalysisModule>(app_->context(), analysis));
    app_->addModule(std::make_unique<DualTakeModule>(app_->context(), DualTakeOptions{kMaxUpload, 1}));
    // The modules are added before start(), so their routes are there when the first request
    // arrives.
    client_ = std::make_unique<httplib::Client>("127.0.0.1", app_->start());
    client_->set_read_timeout(60);
  }
  void TearDown() override {
    // The client goes first, so that it does not outlive the server it talks to.
    client_.reset();
    app_->stop();
  }

  Reply post(const std::string& path, const httplib::MultipartFormDataItems& items) {
    return postForm(*client_, path, items);
  }
  Reply get(const std::string& path) { return replyOf(client_->Get(path.c_str())); }

  // Polls `path` every 50 ms until its "status" is no longer `running`; the
  // answers seen, the last one last (empty when the route stopped answering 200).
  std::vector<Json> pollUntilDone(const std::string& path, const std::string& running) {
    std::vector<Json> seen;
    // 2400 rounds with a 50 ms pause allow at least two minutes.
    for (int i = 0; i < 2400; ++i) {
      const Reply reply = get(path);
      // The empty list makes the caller's check for answers fail, so a broken status route ends
      // the test at once.
      if (reply.status != 200) return {};
      seen.push_back(reply.body);
      const std::string status = reply.body.value("status", "");
      // Queued and running jobs are waited for whatever the caller passes. With an empty
      // `running`, an answer that has no status counts as unfinished too.
      if (status != running && status != "queued" && status != "running") return seen;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // When the rounds run out, the last answer still has an unfinished status, and the caller's
    // check of the final status fails on it.
    return seen;
  }

  // The limit is kept small so that a take past it, 4 MiB and 10 bytes, is cheap to build and
  // send.
  static constexpr std::uint64_t kMaxUpload = 4 * 1024 * 1024;
  // Members are destroyed in reverse order, so the folder declared first is removed only after the
  // server that keeps its data there is gone.
  TempDir temp_;
  std::unique_ptr<ServerApp> app_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(DualTakeHttpTest, SecondTakeJobAnswersItsPitchLineThroughTheTaskStatus) {
  const std::string wav = wavBytes(melodySamples());
  for (const bool isMix : {false, true}) {
    SCOPED_TRACE(isMix ? "mix" : "vocal stem");
    std::string upload = wav;
    if (isMix) {
      // A bass drone under the voice: the line must still follow the voice.
      auto samples = melodySamples();
      // The 55 Hz drone is MIDI note 33, more than two octaves below the melody's lowest note at
      // 62. A line that followed it would miss the half-semitone tolerance below.
      for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] += static_cast<float>(0.2 * std::sin(2 * M_PI * 55.0 * static_cast<double>(i) / kRate));
      upload = wavBytes(samples);
    }
    const Reply started =
        post("/api/dual-take/process-secondary", {{"is_mix", isMix ? "true" : "false", "", ""},
                                                  {"session_id", "temp_session", "", ""},
                                                  {"file", upload, "take b.wav", "audio/wav"}});
    ASSERT_EQ(started.status, 200) << started.text;
    const auto answers =
        pollUntilDone("/get-task-status?task_id=" + started.body["job_id"].get<std::string>(), "");
    ASSERT_FALSE(answers.empty());
    const Json& done = answers.back();
    ASSERT_EQ(done["status"], "complete") << done.dump();
    const Json& notes = done["result"]["notes"];
    // The notes add up to 3.9 s, so one point every 20 ms gives at most about 195; more than 100
    // means that over half of the singing was tracked.
    ASSERT_GT(notes.size(), 100u);
    int onPitch = 0;
    // Starting at -1 lets the first point pass the spacing check even at time 0.
    double previous = -1.0;
    for (const Json& point : notes) {
      const double t = point["start_time"], pitch = point["pitch"];
      EXPECT_GE(t - previous, 0.02 - 1e-9);
      previous = t;
      // The true pitch is NaN where nothing is sung. Such a point cannot count as on pitch but
      // stays in the total, so stray points in pauses use up the tenth that may be wrong: of 150
      // points, more than 135 must match.
      const double truth = analysis::truePitchAt(kMelody, t);
      if (!std::isnan(truth) && std::abs(truth - pitch) < 0.5) ++onPitch;
    }
    EXPECT_GT(onPitch, static_cast<int>(notes.size() * 9 / 10));
  }
}

TEST_F(DualTakeHttpTest, ComparisonFindsTheOffset_AndAnswersEveryKeyWithTheAlignedAudio) {
  const auto source = melodySamples();
  // A quarter of a second is 11025 frames, a whole number, so the expected offset carries no
  // rounding.
  const auto delay = static_cast<std::int64_t>(0.25 * kRate);
  const auto target = dualtake::delayedBy(source, delay, source.size());
  // This is the melody's first note as it lies in the delayed take: 0.3 to 0.9 s, moved by 0.25 s.
  // The comparison must bring it back to 0.30 to 0.90 s.
  const Json notesB = Json::array({{{"start_time", 0.55}, {"end_time", 1.15}, {"midi", 62}, {"label", "a"}}});
  const Reply started =
      post("/api/dual-take/compare", {{"session_id", "temp_session", "", ""},
                                      {"notes_a_json", "[]", "", ""},
                                      {"notes_b_json", notesB.dump(), "", ""},
                                      {"file_1", wavBytes(source), "Lead.wav", "audio/wav"},
                                      {"file_2", wavBytes(target), "Double.wav", "audio/wav"}});
  ASSERT_EQ(started.status, 200) << started.text;
  EXPECT_EQ(started.body["status"], "processing");
  const std::string callId = started.body["call_id"], taskId = started.body["task_id"];
  const auto answers = pollUntilDone("/api/dual-take/status/" + callId + "?task_id=" + taskId, "processing");
  ASSERT_FALSE(answers.empty());
  // The last answer is the result and has other keys, so the loop stops before it. Writing i + 1
  // rather than size() - 1 avoids unsigned wrap-around.
  for (std::size_t i = 0; i + 1 < answers.size(); ++i) {
    EXPECT_TRUE(answers[i]["progress"].is_number_integer()) << answers[i].dump();
    EXPECT_TRUE(answers[i]["stage"].is_string()) << answers[i].dump();
  }
  const Json& done = answers.back();
  ASSERT_EQ(done["status"], "success") << done.dump().substr(0, 400);
  EXPECT_NEAR(done["offset_sec"].get<double>(), -0.25, 0.005);
  EXPECT_GE(done["confidence_score"].get<double>(), 0.85);
  ASSERT_FALSE(done["identical_regions"].empty());
  for (const Json& region : done["identical_regions"])
    EXPECT_GE(region["end"].get<double>() - region["start"].get<double>(), 1.0);
  ASSERT_EQ(done["shifted_notes"].size(), 1u);
  EXPECT_NEAR(done["shifted_notes"][0]["start_time"].get<double>(), 0.30, 0.006);
  EXPECT_NEAR(done["shifted_notes"][0]["end_time"].get<double>(), 0.90, 0.006);
  // Fields that the shift does not concern must come back with the note.
  EXPECT_EQ(done["shifted_notes"][0]["label"], "a");
  for (const char* key : {"contour_1", "contour_2"}) {
    ASSERT_GT(done[key].size(), 100u) << key;
    // Each contour point is a pair with its time first, which the checks below rely on.
    EXPECT_EQ(done[key][0].size(), 2u);
  }
  // Both traces start with the first note on the source's time base.
  EXPECT_NEAR(done["contour_1"][0][0].get<double>(), 0.3, 0.05);
  EXPECT_NEAR(done["contour_2"][0][0].get<double>(), 0.3, 0.05);

  const std::string ogg = decodeBase64(done["aligned_audio_b64"]);
  const auto aligned =
      audio::decodeMemory(std::span(reinterpret_cast<const std::uint8_t*>(ogg.data()), ogg.size()), kRate);
  // Decoding at kRate gives the aligned audio the source's sample rate, so the two can be compared
  // index by index.
  ASSERT_TRUE(aligned) << aligned.error();
  ASSERT_EQ(aligned->frames(), static_cast<std::int64_t>(target.size()));
  // Aligned, the target sounds where the source does: their correlation is
  // high where the delayed one's is not.
  const auto correlation = [&](const std::vector<float>& a, const std::vector<float>& b) {
    // The sum of products is divided by the root of both energies, so a change of loudness does
    // not matter: the same waveform at half the level still gives 1. Neither take may be silent,
    // as that would divide zero by zero.
    double dot = 0, ea = 0, eb = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
      dot += a[i] * b[i], ea += a[i] * a[i], eb += b[i] * b[i];
    return dot / std::sqrt(ea * eb);
  };
  EXPECT_GT(correlation(source, aligned->samples), 0.9);
  EXPECT_LT(correlation(source, target), 0.5);
}

TEST_F(DualTakeHttpTest, BadRequestsAreRefusedWithAReason) {
  // A second of constant level is a valid recording without any pitch. It serves as the
  // well-formed take in the refused requests and as both takes of the comparison at the end.
  const std::string wav = wavBytes(std::vector<float>(kRate, 0.1f));
  struct Case {
    const char* name;
    httplib::MultipartFormDataItems items;
    int status;
  };
  const std::vector<Case> cases{
      {"bad JSON in notes_b_json",
       {{"notes_a_json", "[]", "", ""},
        {"notes_b_json", "[{", "", ""},
        {"file_1", wav, "a.wav", ""},
        {"file_2", wav, "b.wav", ""}},
       400},
      {"notes_a_json not a list",
       {{"notes_a_json", "{}", "", ""},
        {"notes_b_json", "[]", "", ""},
        {"file_1", wav, "a.wav", ""},
        {"file_2", wav, "b.wav", ""}},
       400},
      {"no target take", {{"notes_a_json", "[]", "", ""}, {"file_1", wav, "a.wav", ""}}, 400},
      {"an empty source take", {{"file_1", "", "a.wav", ""}, {"file_2", wav, "b.wav", ""}}, 400},
      {"a take past the limit",
       {{"file_1", std::string(kMaxUpload + 10, 'x'), "a.wav", ""}, {"file_2", wav, "b.wav", ""}},
       413},
      {"an access token that is not ours",
       {{"access_token", "not-a-token", "", ""}, {"file_1", wav, "a.wav", ""}, {"file_2", wav, "b.wav", ""}},
       401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = post("/api/dual-take/compare", c.items);
    EXPECT_EQ(reply.status, c.status) << reply.text;
    // The status alone is not enough: every refusal must carry its reason as a string.
    EXPECT_TRUE(reply.body["detail"].is_string()) << reply.text;
  }
  EXPECT_EQ(post("/api/dual-take/process-secondary", {{"is_mix", "false", "", ""}}).status, 400);

  // Unknown call ids, and a known one asked with another task's id.
  EXPECT_EQ(get("/api/dual-take/status/AAAAAAAAAAAAAAAAAAAAAAAA?task_id=").status, 404);
  // The id decodes to ../../etc. It must be answered like any other unknown id.
  EXPECT_EQ(get("/api/dual-take/status/..%2F..%2Fetc").status, 404);
  // Neither list of notes is sent and the request is still accepted, so both fields are optional.
  const Reply started =
      post("/api/dual-take/compare", {{"file_1", wav, "a.wav", ""}, {"file_2", wav, "b.wav", ""}});
  ASSERT_EQ(started.status, 200) << started.text;
  const std::string callId = started.body["call_id"];
  // A task id that contradicts the call id gives the same 404 as an unknown call. Leaving it out
  // is allowed, as the polling at the end does.
  EXPECT_EQ(get("/api/dual-take/status/" + callId + "?task_id=BBBBBBBBBBBBBBBBBBBBBBBB").status, 404);
  // A second-take job is no comparison.
  const Reply take = post("/api/dual-take/process-secondary", {{"file", wav, "b.wav", ""}});
  ASSERT_EQ(take.status, 200);
  // Both kinds of job hand out ids, but the comparison route must not answer for a job of the
  // other kind.
  EXPECT_EQ(get("/api/dual-take/status/" + take.body["job_id"].get<std::string>()).status, 404);
  // Two takes with no pitch at all compare to the end without failing.
  const auto answers = pollUntilDone("/api/dual-take/status/" + callId, "processing");
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ(answers.back()["status"], "success") << answers.back().dump().substr(0, 300);
}

}  // namespace
}  // namespace tessaly::server::test
