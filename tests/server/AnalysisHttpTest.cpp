// The analysis routes of the real server on a free loopback port: uploads
// of generated audio, job polling, stem downloads, X-Ray, access and limits.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "BackendFixture.h"
#include "audio/decode/AudioDecoder.h"
#include "core/workspace/TessalyDAWStateBase.h"
#include "ml/PolyClips.h"
#include "server/analysis/SyntheticVoice.h"
#include "server/backend/Accounts.h"
#include "server/backend/BackendModule.h"
#include "server/backend/Crypto.h"
#include "server/http/Log.h"
#include "server/http/ServerApp.h"
#include "server/jobs/AnalysisModule.h"
#include "server/store/Database.h"

namespace tessaly::server::test {
namespace {

using analysis::SungNote;
using OJson = nlohmann::ordered_json;

// Each note begins with its start and end in seconds and its MIDI pitch, which the tests read back
// as expected values. The third note leaves out the remaining values: the X-Ray test relies on it
// being steady while the first has vibrato.
const std::vector<SungNote> kMelody{
    {0.2, 0.8, 60.0, 5.5, 40.0}, {0.8, 1.4, 64.0, 6.0, 40.0, 60.0}, {1.7, 2.4, 67.0}};

// The default length leaves 0.4 s after the last note ends at 2.4 s. Tests that need only a
// finished job pass a shorter length to save time, and their clips end before the melody does.
std::string melodyWav(double seconds = 2.8) {
  analysis::VoiceOptions options;
  options.noiseSnrDb = 30.0;
  const auto samples = analysis::singNotes(kMelody, seconds, options);
  return wavBytes(samples);
}

// The melody over a bass line and a kick-and-hat pattern.
std::string mixWav() {
  analysis::VoiceOptions options;
  auto samples = analysis::singNotes(kMelody, 2.8, options);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Sample index to seconds at 44100 Hz, the rate the division below and the decoding in the
    // tests assume.
    const double t = static_cast<double>(i) / 44100.0;
    samples[i] += static_cast<float>(0.25 * std::sin(2 * M_PI * 55.0 * t));
    // Seconds since the last half-second mark, which gives 120 beats a minute. The kick is a 60 Hz
    // tone that restarts on each beat and has faded to about 5% after 0.1 s, since exp(-3) is
    // 0.05.
    const double beat = std::fmod(t, 0.5);
    samples[i] += static_cast<float>(0.5 * std::exp(-beat * 30.0) * std::sin(2 * M_PI * 60.0 * beat));
    // The hat falls between the kicks: at t = 0.25 the shifted time is 0.5, its remainder 0 and
    // the envelope at its peak. The noise comes from the sample index, with values from -1.00 to
    // 0.99, so each run produces the same file.
    samples[i] += static_cast<float>(0.1 * std::exp(-std::fmod(t + 0.25, 0.5) * 60.0) *
                                     ((i * 7919 % 200) / 100.0 - 1.0));
  }
  return wavBytes(samples);
}

// Starts a real server with the backend and analysis modules for each test and talks to it through
// client_. Most tests upload audio, poll the returned job with waitForJob() and then ask for
// results by task id. The data folder lives in temp_, not in the server, so stopServer() followed
// by startServer() acts as a restart on the same data.
class AnalysisHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setQuietLog(true);
    temp_ = std::make_unique<TempDir>();
    startServer();
  }
  void TearDown() override {
    // The server has to stop before temp_ goes, because its data folder lies inside.
    stopServer();
    temp_.reset();
  }
  void startServer() {
    ServerOptions options;
    // Port 0 lets the system pick a free port. start() returns the one actually used, and the
    // client below connects to that.
    options.port = 0;
    options.dataDir = temp_->path() / "data";
    options.updateClientSettings = false;
    options.threadCount = 4;
    options.quiet = true;
    app_ = std::make_unique<ServerApp>(openServerContext(options));
    app_->addModule(std::make_unique<BackendModule>(app_->context()));
    AnalysisOptions analysisOptions;
    // A 2 MiB limit keeps the upload that must exceed it small.
    analysisOptions.maxUploadBytes = 2 * 1024 * 1024;
    analysisOptions.workers = 2;
    // Read only when the server starts, so a test that changes modelsFolder_ must restart the
    // server for it to count.
    analysisOptions.modelsFolder = modelsFolder_;
    app_->addModule(std::make_unique<AnalysisModule>(app_->context(), analysisOptions));
    client_ = std::make_unique<httplib::Client>("127.0.0.1", app_->start());
    client_->set_read_timeout(30);
  }
  // The client goes first, so no connection of ours is open while the server stops. The check on
  // app_ lets this run when no server was created. Anything taken from app_->context() is invalid
  // afterwards.
  void stopServer() {
    client_.reset();
    if (app_) app_->stop();
    app_.reset();
  }

  // Creates the account directly in the server's database, then signs in over HTTP, so that the
  // token belongs to a real session. Each call in a test needs a new address.
  std::string userToken(const std::string& email) {
    Accounts accounts(*app_->context().db);
    accounts.createUser(email, hashPassword("correct horse"));
    httplib::Headers headers{{"apikey", app_->context().secrets.anonKey}};
    const auto res =
        client_->Post("/auth/v1/token?grant_type=password", headers,
                      Json{{"email", email}, {"password", "correct horse"}}.dump(), "application/json");
    return Json::parse(res->body)["access_token"];
  }

  Reply postForm(const std::string& path, const httplib::MultipartFormDataItems& items) {
    const auto res = client_->Post(path.c_str(), items);
    Reply reply;
    // No answer at all leaves the reply at its defaults.
    if (!res) return reply;
    reply.status = res->status;
    reply.text = res->body;
    // With exceptions turned off, a body that is not JSON gives a discarded value instead of
    // throwing, so a test can still check the status and print the text.
    reply.body = Json::parse(res->body, nullptr, false);
    return reply;
  }
  // Sends the form with all its usual fields. The file is always named take.wav and typed
  // audio/wav, whatever the bytes are, so tests can also send garbage. Instruments are given as
  // the text of a JSON array.
  Reply upload(const std::string& bytes, const std::string& type, const std::string& target,
               const std::string& token = "", const std::string& instruments = "[]") {
    httplib::MultipartFormDataItems items{
        {"instruments_json", instruments, "", ""}, {"upload_type", type, "", ""},
        {"stem_target", target, "", ""},           {"acoustic_profile", "standard", "", ""},
        {"is_test_mode", "false", "", ""},         {"file", bytes, "take.wav", "audio/wav"}};
    // Without a token the field is left out altogether, which is a different request from one with
    // an empty field.
    if (!token.empty()) items.push_back({"access_token", token, "", ""});
    return postForm("/analyze-advanced", items);
  }
  // Polls until the job ends; the last status answer.
  Json waitForJob(const std::string& jobId) {
    // 600 polls with 50 ms between them allow about 30 seconds. A job still running then, or a
    // failed status request, gives a null value.
    for (int i = 0; i < 600; ++i) {
      // The parameter is called task_id but takes the job id. Passing the task id of an upload
      // here would ask for the wrong thing.
      const auto res = client_->Get(("/get-task-status?task_id=" + jobId).c_str());
      if (!res || res->status != 200) return Json();
      Json status = Json::parse(res->body);
      // Both outcomes end the polling, so callers must check which one they got.
      if (status["status"] == "complete" || status["status"] == "error") return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Json();
  }

  std::filesystem::path modelsFolder_;  // empty: the bundled model
  // Declared before app_ and client_, so that it is destroyed after them.
  std::unique_ptr<TempDir> temp_;
  std::unique_ptr<ServerApp> app_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(AnalysisHttpTest, SingleStemUploadGivesItsNotesEnvelopeAndOggStem) {
  const Reply started = upload(melodyWav(), "stem", "vocals");
  ASSERT_EQ(started.status, 200) << started.text;
  // The two ids have different uses: the task id names the upload and its stems, the job id one
  // piece of work on it that can be polled. Later work on the same task gets a job id of its own.
  const std::string taskId = started.body["task_id"], jobId = started.body["job_id"];
  const Json status = waitForJob(jobId);
  ASSERT_EQ(status["status"], "complete") << status.dump();
  EXPECT_EQ(status["progress"], 100);
  const Json& result = status["result"];
  std::vector<std::string> keys;
  // Json iterates its keys in alphabetical order, so comparing with a sorted list checks the exact
  // set: a missing field fails, and so does an extra one.
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"all_stems_notes", "duration", "notes", "producible_stems",
                                            "stem_rms_data", "valid_stems"}));
  EXPECT_EQ(result["valid_stems"], Json::array({"vocals"}));
  EXPECT_NEAR(result["duration"].get<double>(), 2.8, 0.01);
  // Ten envelope values a second: 28 for 2.8 s.
  EXPECT_EQ(result["stem_rms_data"]["vocals"].size(), 28u);
  const Json& notes = result["all_stems_notes"]["vocals"];
  // With a single stem, the top-level list repeats that stem's notes.
  EXPECT_EQ(notes, result["notes"]);
  ASSERT_EQ(notes.size(), 3u) << notes.dump();
  for (std::size_t i = 0; i < 3; ++i) {
    // The detected values may differ from the sung ones by 0.3 semitone in pitch, 50 ms at the
    // start and 60 ms at the end.
    EXPECT_NEAR(notes[i]["actual_midi"].get<double>(), kMelody[i].midi, 0.3);
    EXPECT_NEAR(notes[i]["start_time"].get<double>(), kMelody[i].start, 0.05);
    EXPECT_NEAR(notes[i]["end_time"].get<double>(), kMelody[i].end, 0.06);
    EXPECT_GT(notes[i]["amplitude"].get<double>(), 0.0);
  }

  const auto stem = client_->Get(("/api/stem/" + taskId + "/vocals?format=ogg").c_str());
  ASSERT_TRUE(stem);
  ASSERT_EQ(stem->status, 200);
  EXPECT_EQ(stem->get_header_value("Content-Type"), "audio/ogg");
  // Decoded at 44100 Hz, so that frames divided by 44100 give seconds. The 0.01 s tolerance is 441
  // frames, which leaves little room for padding added by the encoding.
  const auto decoded = audio::decodeMemory(
      std::span(reinterpret_cast<const std::uint8_t*>(stem->body.data()), stem->body.size()), 44100);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_NEAR(static_cast<double>(decoded->frames()) / 44100.0, 2.8, 0.01);

  // X-Ray keeps the edits and adds the measured detail.
  OJson manifest = OJson::parse(notes.dump());
  // Edits as a client would send them back with the notes. The shift must return unchanged, while
  // is_poly must be gone from the answer.
  manifest[1]["semitone_shift"] = 2;
  manifest[1]["is_poly"] = false;
  manifest[1]["target_freq"] = 370.0;
  manifest[1]["component_count"] = 1;
  const Reply xray = postForm("/analyze-xray", {{"task_id", taskId, "", ""},
                                                {"stem_target", "vocals", "", ""},
                                                {"notes_manifest", manifest.dump(), "", ""}});
  ASSERT_EQ(xray.status, 200) << xray.text;
  // X-Ray runs as a job too: the request names the task, but the answer's own job id is the one to
  // poll.
  const Json xrayStatus = waitForJob(xray.body["job_id"]);
  ASSERT_EQ(xrayStatus["status"], "complete") << xrayStatus.dump();
  const Json& xrayNotes = xrayStatus["result"]["notes"];
  ASSERT_EQ(xrayNotes.size(), 3u);
  EXPECT_EQ(xrayNotes[1]["semitone_shift"], 2);
  EXPECT_FALSE(xrayNotes[1].contains("is_poly"));
  EXPECT_EQ(xrayNotes[1]["start_time"], notes[1]["start_time"]);
  for (const auto& note : xrayNotes) {
    // The contour has 40 points for each note, whatever its length: the notes here last 0.6 and
    // 0.7 s.
    ASSERT_EQ(note["contour"].size(), 40u);
    EXPECT_NEAR(note["xray_cents"].get<double>(), 0.0, 15.0);
    EXPECT_TRUE(note["forensics"]["is_analyzed"].get<bool>());
  }
  // A steady note is flatter than one with vibrato.
  EXPECT_GT(xrayNotes[2]["forensics"]["tuning_probability"].get<double>(),
            xrayNotes[0]["forensics"]["tuning_probability"].get<double>());
  const Json& trace = xrayStatus["result"]["continuous_xray"];
  ASSERT_GT(trace.size(), 200u);
  // Element 1 of a trace point is its pitch. The middle of the trace must fall in the second of
  // the three notes, which is MIDI 64.
  EXPECT_NEAR(trace[trace.size() / 2][1].get<double>(), 64.0, 1.0);
}

TEST_F(AnalysisHttpTest, FullMixGivesOnlyProducibleStemsThatAddUpToTheMix) {
  const std::string mix = mixWav();
  const Reply started =
      upload(mix, "mix", "none", "", R"(["bass","drums","piano","other","vocals","instrumental"])");
  ASSERT_EQ(started.status, 200) << started.text;
  const std::string taskId = started.body["task_id"];
  const Json status = waitForJob(started.body["job_id"]);
  ASSERT_EQ(status["status"], "complete") << status.dump();
  const Json& result = status["result"];
  // Six stems were asked for and eleven come back: "drums" brings its five kit pieces, listed
  // directly after it, and the others keep the order of the request.
  EXPECT_EQ(result["valid_stems"], Json::array({"bass", "drums", "kick", "snare", "hihat", "toms", "cymbals",
                                                "piano", "other", "vocals", "instrumental"}));
  for (const auto& key : result["valid_stems"]) EXPECT_TRUE(result["all_stems_notes"].contains(key));
  bool drumHitSeen = false;
  // Collects over the whole list, so one drum hit is enough.
  for (const auto& hit : result["all_stems_notes"]["drums"]) drumHitSeen |= hit["type"] == "drum_hit";
  EXPECT_TRUE(drumHitSeen);
  // The pieces of the kit are stems like the others, downloaded the same way.
  const auto kick = client_->Get(("/api/stem/" + taskId + "/kick?format=ogg").c_str());
  ASSERT_TRUE(kick);
  EXPECT_EQ(kick->status, 200);
  for (const auto& hit : result["all_stems_notes"]["kick"]) EXPECT_EQ(hit["type"], "drum_hit");
  // The vocals stem carries the melody.
  int melodyNotes = 0;
  // Counts the detected notes within half a semitone of a sung pitch. The sung pitches 60, 64 and
  // 67 lie at least three semitones apart, so no note counts twice. Two matches suffice, which
  // allows for one note lost in the separation.
  for (const auto& note : result["all_stems_notes"]["vocals"])
    for (const auto& sung : kMelody)
      melodyNotes += std::abs(note["actual_midi"].get<double>() - sung.midi) < 0.5;
  EXPECT_GE(melodyNotes, 2);

  // A stem the server cannot make is refused at once with a reason, before any job exists.
  const Reply guitar =
      postForm("/generate-stem-on-demand", {{"task_id", taskId, "", ""}, {"target_stem", "guitar", "", ""}});
  EXPECT_EQ(guitar.status, 422);
  EXPECT_NE(guitar.body["detail"].get<std::string>().find("cannot isolate"), std::string::npos);
  // Vocals were already part of the upload's result. Asking again is still accepted, and the new
  // job's result lists the requested stem alone.
  const Reply vocals =
      postForm("/generate-stem-on-demand", {{"task_id", taskId, "", ""}, {"target_stem", "vocals", "", ""}});
  ASSERT_EQ(vocals.status, 200) << vocals.text;
  const Json generated = waitForJob(vocals.body["job_id"]);
  ASSERT_EQ(generated["status"], "complete");
  EXPECT_EQ(generated["result"]["valid_stems"], Json::array({"vocals"}));
}

// What the server says it can make is exactly what its routes accept: every
// key of the workstation's catalogues (and the kit pieces) is listed by
// /capabilities and in the analysis answer if and only if an on-demand
// request for it is accepted and an upload that asks for it gets it.
TEST_F(AnalysisHttpTest, TheCapabilityListIsExactlyWhatTheRoutesAccept) {
  const auto listed = client_->Get("/capabilities");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->status, 200) << listed->body;
  // This list is the reference for everything below: the analysis answer, the on-demand route and
  // the stems actually produced are each compared with it.
  const Json stems = Json::parse(listed->body)["stems"];
  ASSERT_TRUE(stems.is_array());
  const auto isListed = [&](const std::string& key) {
    return std::find(stems.begin(), stems.end(), key) != stems.end();
  };

  std::vector<std::string> keys;
  for (const auto* catalogue : {&standardStemCatalog(), &orchestralStemCatalog(), &forensicStemCatalog()})
    keys.insert(keys.end(), catalogue->begin(), catalogue->end());
  // The kit pieces are added by hand. Without them, the last loop would report them as listed but
  // unknown.
  keys.insert(keys.end(), {"kick", "snare", "hihat", "toms", "cymbals"});
  Json requested = Json::array();
  for (const auto& key : keys) requested.push_back(key);

  // A single upload asks for every key at once, the ones that cannot be made included. It must
  // still complete.
  const Reply started = upload(mixWav(), "mix", "none", "", requested.dump());
  ASSERT_EQ(started.status, 200) << started.text;
  const std::string taskId = started.body["task_id"];
  const Json status = waitForJob(started.body["job_id"]);
  ASSERT_EQ(status["status"], "complete") << status.dump();
  EXPECT_EQ(status["result"]["producible_stems"], stems);
  const Json& produced = status["result"]["valid_stems"];
  for (const auto& key : keys) {
    const bool made = std::find(produced.begin(), produced.end(), key) != produced.end();
    const Reply asked =
        postForm("/generate-stem-on-demand", {{"task_id", taskId, "", ""}, {"target_stem", key, "", ""}});
    // Only these two answers are meaningful. Without this check, a 404 or a 500 would pass as "not
    // accepted" in the comparison that follows.
    EXPECT_TRUE(asked.status == 200 || asked.status == 422) << key << ": " << asked.text;
    EXPECT_EQ(asked.status == 200, isListed(key)) << key;
    // Made, listed and accepted must agree for each key, in both directions: a stem that is
    // produced but not listed fails just like one that is listed but not produced.
    EXPECT_EQ(made, isListed(key)) << key;
  }
  // Nothing listed that no catalogue knows of.
  for (const auto& key : stems) EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
}

TEST_F(AnalysisHttpTest, TasksAreHiddenFromOtherUsersAndBadTokensAreRefused) {
  const std::string owner = userToken("owner@example.com"), other = userToken("other@example.com");
  const Reply started = upload(melodyWav(1.0), "stem", "vocals", owner);
  ASSERT_EQ(started.status, 200) << started.text;
  const std::string taskId = started.body["task_id"];
  // Only waits for the job to end, so that the requests below meet a task at rest.
  waitForJob(started.body["job_id"]);
  // Always sends the token field, even when it is empty, unlike upload() and the X-Ray helper
  // below.
  const auto ask = [&](const std::string& token) {
    return postForm(
        "/generate-stem-on-demand",
        {{"task_id", taskId, "", ""}, {"target_stem", "bass", "", ""}, {"access_token", token, "", ""}});
  };
  // Another user gets the same 404 as for a task that does not exist, so the answer does not
  // reveal that the id is in use.
  EXPECT_EQ(ask(other).status, 404);
  EXPECT_EQ(ask("").status, 404);  // the workstation always sends its token here
  // The anon key is a properly signed token but stands for no user, so it is not refused as a bad
  // token. It simply finds nothing.
  EXPECT_EQ(ask(app_->context().secrets.anonKey).status, 404);
  EXPECT_EQ(ask(owner).status, 200);
  // A token that cannot be verified is an error in itself and gives 401, even on an upload, where
  // having no token at all is allowed.
  EXPECT_EQ(ask("not-a-token").status, 401);
  EXPECT_EQ(upload(melodyWav(0.5), "stem", "vocals", "not-a-token").status, 401);

  // X-Ray comes without a token from the workstation: the task id is the key,
  // but another user's token still finds nothing.
  const auto xray = [&](const std::string& token) {
    httplib::MultipartFormDataItems items{
        {"task_id", taskId, "", ""}, {"stem_target", "vocals", "", ""}, {"notes_manifest", "[]", "", ""}};
    // Leaves the field out when there is no token, which is the request the workstation makes.
    if (!token.empty()) items.push_back({"access_token", token, "", ""});
    return postForm("/analyze-xray", items);
  };
  EXPECT_EQ(xray(other).status, 404);
  EXPECT_EQ(xray(owner).status, 200);
  EXPECT_EQ(xray("").status, 200);

  // Ids are the capability of token-less requests: at least 128 random bits.
  for (const std::string& id : {taskId, started.body["job_id"].get<std::string>()}) {
    const auto bytes = base64UrlDecode(id);
    ASSERT_TRUE(bytes) << id;
    // 16 bytes of 8 bits are the 128 bits required. The ids must also decode as base64url, or the
    // check before this one fails.
    EXPECT_GE(bytes->size(), 16u) << id;
  }
}

// Nesting deep enough to overflow the stack once took the whole server down;
// no key is needed to send it.
TEST_F(AnalysisHttpTest, DeeplyNestedFormFieldsAreRefusedWithDetail) {
  // The brackets are balanced, so the text is well-formed JSON and its depth is the only reason to
  // refuse it.
  const std::string tooDeep = std::string(500000, '[') + std::string(500000, ']');
  const Reply refusedUpload = upload(melodyWav(0.5), "stem", "vocals", "", tooDeep);
  EXPECT_EQ(refusedUpload.status, 400) << refusedUpload.text;
  EXPECT_NE(refusedUpload.body.value("detail", "").find("instruments_json"), std::string::npos)
      << refusedUpload.text;

  // The manifest is sent for a finished task with a vocals stem, so that the refusal can only be
  // about the manifest.
  const Reply started = upload(melodyWav(0.5), "stem", "vocals");
  ASSERT_EQ(started.status, 200) << started.text;
  const std::string taskId = started.body["task_id"];
  ASSERT_EQ(waitForJob(started.body["job_id"])["status"], "complete");
  const Reply xray = postForm(
      "/analyze-xray",
      {{"task_id", taskId, "", ""}, {"stem_target", "vocals", "", ""}, {"notes_manifest", tooDeep, "", ""}});
  EXPECT_EQ(xray.status, 400) << xray.text;
  // The detail has to name the depth limit, 256.
  EXPECT_NE(xray.body.value("detail", "").find("256"), std::string::npos) << xray.text;
  // A normal request afterwards shows that the server is still running and the task is intact.
  EXPECT_EQ(client_->Get(("/api/stem/" + taskId + "/vocals").c_str())->status, 200);
}

TEST_F(AnalysisHttpTest, BadInputIsAnsweredWithDetail) {
  // Above the cap but within the multipart slack, so the body is read and refused cleanly.
  const Reply tooLarge = upload(std::string(2 * 1024 * 1024 + 512 * 1024, 'x'), "stem", "vocals");
  // The body is 2.5 MiB against the fixture's limit of 2 MiB.
  EXPECT_EQ(tooLarge.status, 413);
  EXPECT_TRUE(tooLarge.body.contains("detail"));
  // A refused upload must leave nothing behind in the folder for incoming files.
  EXPECT_TRUE(std::filesystem::is_empty(temp_->path() / "data" / "analysis" / "incoming"));

  // The upload itself succeeds because decoding happens later, in the job. The failure therefore
  // shows up in the job status, not in this answer.
  const Reply garbage = upload("this is not audio at all", "stem", "vocals");
  ASSERT_EQ(garbage.status, 200);
  const Json failed = waitForJob(garbage.body["job_id"]);
  EXPECT_EQ(failed["status"], "error");
  // What failed and why, never where the server keeps its files.
  const std::string message = failed["message"];
  EXPECT_EQ(message.rfind("The uploaded file could not be decoded: ", 0), 0u) << message;
  // Something has to follow the fixed opening: the reason why decoding failed.
  EXPECT_GT(message.size(), std::string("The uploaded file could not be decoded: ").size()) << message;
  EXPECT_EQ(message.find(temp_->path().string()), std::string::npos) << message;
  // Stricter than the check for the temporary folder: with no slash at all, the message cannot
  // contain any absolute path.
  EXPECT_EQ(message.find('/'), std::string::npos) << message;

  // A stem target that looks like a path is refused before any work starts.
  EXPECT_EQ(upload(melodyWav(0.5), "stem", "../etc").status, 400);
  const auto unknownJob = client_->Get("/get-task-status?task_id=nosuchjobnosuchjob");
  EXPECT_EQ(unknownJob->status, 404);
  EXPECT_TRUE(Json::parse(unknownJob->body).contains("detail"));
  const std::string taskId = garbage.body["task_id"];
  // Three ways to find nothing: a stem of a task whose job failed, a stem name with an encoded
  // slash that points out of the stem's folder, and an unknown task.
  for (const std::string& path : {"/api/stem/" + taskId + "/vocals", "/api/stem/" + taskId + "/..%2Fsource",
                                  std::string("/api/stem/nosuchtasknosuchtask/vocals")})
    EXPECT_EQ(client_->Get(path.c_str())->status, 404) << path;
  // The task exists but its decoding failed, so it has no vocals stem to examine. The request is
  // refused directly instead of starting a job that must fail.
  EXPECT_EQ(postForm("/analyze-xray", {{"task_id", taskId, "", ""},
                                       {"stem_target", "vocals", "", ""},
                                       {"notes_manifest", "[]", "", ""}})
                .status,
            404);
}

TEST_F(AnalysisHttpTest, RestartKeepsFinishedTasksAndFailsUnfinishedJobs) {
  const Reply started = upload(melodyWav(1.0), "stem", "vocals");
  ASSERT_EQ(started.status, 200);
  const std::string taskId = started.body["task_id"], jobId = started.body["job_id"];
  ASSERT_EQ(waitForJob(jobId)["status"], "complete");
  // Plants the row that a server stopped in the middle of a job would leave behind. It has to go
  // in before stopServer(), which destroys the context that holds the database.
  app_->context().db->execute(
      "INSERT INTO analysis_jobs (id, task_id, kind, target, status, updated_at) VALUES (?, ?, 'xray', "
      "'vocals', "
      "'running', 0)",
      {std::string("interruptedjob00000000"), taskId});
  stopServer();
  startServer();
  // The job id from before the restart must still work, with its full result, and the stem must
  // still be downloadable.
  const Json kept = waitForJob(jobId);
  EXPECT_EQ(kept["status"], "complete");
  EXPECT_EQ(kept["result"]["valid_stems"], Json::array({"vocals"}));
  EXPECT_EQ(client_->Get(("/api/stem/" + taskId + "/vocals").c_str())->status, 200);
  const Json interrupted = waitForJob("interruptedjob00000000");
  EXPECT_EQ(interrupted["status"], "error");
  // The message must tell the user that the restart ended the job.
  EXPECT_NE(interrupted["message"].get<std::string>().find("restarted"), std::string::npos);
}

TEST_F(AnalysisHttpTest, AccountDeletionRemovesTheAccountAndItsTasks) {
  const std::string token = userToken("leaving@example.com");
  const Reply started = upload(melodyWav(0.6), "stem", "vocals", token);
  ASSERT_EQ(started.status, 200);
  const std::string taskId = started.body["task_id"];
  waitForJob(started.body["job_id"]);
  // A bad token must not delete anything. The account is still there for the real request that
  // follows.
  EXPECT_EQ(client_->Post("/api/account/delete", "access_token=garbage", "application/x-www-form-urlencoded")
                ->status,
            401);
  const auto deleted =
      client_->Post("/api/account/delete", "access_token=" + token, "application/x-www-form-urlencoded");
  ASSERT_EQ(deleted->status, 200) << deleted->body;
  // Checked in three places: the stem is no longer served, the task's folder is gone from the disk
  // and the account is gone from the database.
  EXPECT_EQ(client_->Get(("/api/stem/" + taskId + "/vocals").c_str())->status, 404);
  EXPECT_FALSE(std::filesystem::exists(temp_->path() / "data" / "analysis" / "tasks" / taskId));
  Accounts accounts(*app_->context().db);
  EXPECT_FALSE(accounts.findByEmail("leaving@example.com"));
  // The token's session went with the account.
  EXPECT_EQ(client_->Post("/api/account/delete", "access_token=" + token, "application/x-www-form-urlencoded")
                ->status,
            401);
}

// C major held from 0.5 s to 1.5 s on a piano-like tone.
std::string chordWav() {
  std::vector<tessaly::test::ToneNote> tones;
  // Each tone starts at 0.5 s and lasts 1.0 s, so all three sound together until 1.5 s. The clip
  // runs to 2.2 s, leaving silence before and after the chord.
  for (const int midi : {60, 64, 67}) tones.push_back({double(midi), 0.5, 1.0, 0.25, 6, 1.3, 1.2});
  return wavBytes(tessaly::test::render(tones, 2.2, 44100.0));
}

TEST_F(AnalysisHttpTest, StemsThatHoldChordsGetPolyphonicNotesUnlessAskedOtherwise) {
  const auto capabilities = client_->Get("/capabilities");
  ASSERT_TRUE(capabilities);
  // The model is an optional install. Without it the polyphonic cases cannot run, so the test is
  // skipped rather than failed.
  if (!Json::parse(capabilities->body).value("polyphonic_transcription", false))
    GTEST_SKIP() << "the transcription model is not installed (scripts/setup installs it)";
  // Uploads the chord as the given stem and returns that stem's notes. An empty transcription
  // leaves the field out, so the server's own choice for the stem applies. The checks are EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  auto notesOf = [&](const std::string& target, const std::string& transcription) {
    httplib::MultipartFormDataItems items{{"upload_type", "stem", "", ""},
                                          {"stem_target", target, "", ""},
                                          {"file", chordWav(), "chord.wav", "audio/wav"}};
    if (!transcription.empty()) items.push_back({"transcription", transcription, "", ""});
    const Reply started = postForm("/analyze-advanced", items);
    EXPECT_EQ(started.status, 200) << started.text;
    const Json status = waitForJob(started.body.value("job_id", ""));
    EXPECT_EQ(status.value("status", ""), "complete") << status.dump();
    return status["result"]["all_stems_notes"][target];
  };
  struct Case {
    const char* target;
    const char* transcription;
    // Without a request, piano and other are transcribed polyphonically and vocals are not. An
    // explicit request wins in both directions, as "vocals polyphonic" and "piano monophonic"
    // show.
    bool polyphonic;
  } cases[] = {{"piano", "", true},
               {"other", "", true},
               {"vocals", "polyphonic", true},
               {"piano", "monophonic", false},
               {"vocals", "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.transcription);
    const Json notes = notesOf(c.target, c.transcription);
    ASSERT_TRUE(notes.is_array());
    if (!c.polyphonic) {
      // The pitch_bends field appears only on polyphonic notes, so its absence tells which
      // transcription ran.
      for (const auto& note : notes) EXPECT_FALSE(note.contains("pitch_bends"));
      continue;
    }
    // The three notes start together, so the order expected here is by pitch: 60, 64, 67.
    ASSERT_EQ(notes.size(), 3u) << notes.dump();
    for (std::size_t i = 0; i < 3; ++i) {
      const double played[] = {60, 64, 67};
      EXPECT_NEAR(notes[i]["actual_midi"].get<double>(), played[i], 0.3);
      EXPECT_NEAR(notes[i]["start_time"].get<double>(), 0.5, 0.05);
      EXPECT_TRUE(notes[i]["pitch_bends"].is_array());
    }
  }
  const Reply refused = postForm("/analyze-advanced", {{"upload_type", "stem", "", ""},
                                                       {"stem_target", "piano", "", ""},
                                                       {"transcription", "chordal", "", ""},
                                                       {"file", chordWav(), "chord.wav", "audio/wav"}});
  // An unknown transcription word is a malformed request, whether or not the model is installed.
  EXPECT_EQ(refused.status, 400);
}

TEST_F(AnalysisHttpTest, WithoutTheModelTheServerSaysSoAndRefusesPolyphonicRequests) {
  // SetUp() has already started a server with the bundled model. It is replaced by one whose
  // models folder does not exist.
  stopServer();
  modelsFolder_ = temp_->path() / "no-models";
  startServer();
  const auto capabilities = client_->Get("/capabilities");
  ASSERT_TRUE(capabilities);
  const Json answer = Json::parse(capabilities->body);
  EXPECT_EQ(answer["polyphonic_transcription"], false);
  // The server has to give the reason as well, naming the file it did not find.
  EXPECT_NE(answer.value("polyphonic_transcription_unavailable", "").find("model.json is missing"),
            std::string::npos)
      << answer.dump();
  const Reply refused = postForm("/analyze-advanced", {{"upload_type", "stem", "", ""},
                                                       {"stem_target", "piano", "", ""},
                                                       {"transcription", "polyphonic", "", ""},
                                                       {"file", chordWav(), "chord.wav", "audio/wav"}});
  // 422 rather than 400: the word "polyphonic" is valid, but this server cannot carry it out.
  EXPECT_EQ(refused.status, 422) << refused.text;
  // Asked for nothing in particular, a piano stem is still analysed, one note at a time.
  const Reply started = upload(chordWav(), "stem", "piano");
  ASSERT_EQ(started.status, 200) << started.text;
  EXPECT_EQ(waitForJob(started.body["job_id"])["status"], "complete");
}

}  // namespace
}  // namespace tessaly::server::test
