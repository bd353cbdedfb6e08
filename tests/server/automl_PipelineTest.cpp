// The administrator's training pipeline through the real routes: everyone
// but the administrator's live session is refused; a scan caches the
// evidence of the training folders, an optimisation tunes the detector that
// the next inspection uses (keeping the weights it replaced), and a backup
// is a database of its own. The search itself finds a known optimum.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "BackendFixture.h"
#include "server/automl/ParzenSearch.h"
#include "server/automl/TuningLog.h"
#include "server/forensics/DetectorModel.h"
#include "server/forensics/SyntheticTakes.h"
#include "server/store/Database.h"

namespace tessaly::server::test {
namespace {

namespace fx = forensics;

// Signs in the administrator and a second user on a real server, drives the /automl routes over
// HTTP, and checks both the answers and the files left in the data directory. A scan or an
// optimisation is started with a POST and then followed by polling the status until its state is
// done or failed. Order matters in the long test: optimising is refused until a scan has cached
// evidence, and the weights file that the optimisation writes is what the inspection afterwards is
// checked against. The last test needs no server and drives the search object directly in a
// suggest-and-observe loop.
constexpr const char* kAdmin = "boss@example.test";

class AutomlTest : public BackendFixture {
 protected:
  // The configured address differs from kAdmin in case and has a trailing space, while the tests
  // sign in as kAdmin. The administrator's requests succeed only if the server evens out both
  // before it compares addresses.
  void adjustOptions(ServerOptions& options) override { options.adminEmail = "Boss@Example.test "; }
  void SetUp() override {
    BackendFixture::SetUp();
    createUser(kAdmin, "admin password");
    createUser("singer@example.test", "singer password");
    admin_ = signIn(kAdmin, "admin password");
  }

  // Polls the status until `done` holds for it (three minutes at most: the
  // scan analyses every take).
  Json waitForStatus(const std::function<bool(const Json&)>& done) {
    // The steady clock keeps the limit at three minutes even if the system's time is set while the
    // test runs.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    Json status;
    while (std::chrono::steady_clock::now() < until) {
      status = get("/automl/status", admin_.accessToken).body;
      if (done(status)) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // ADD_FAILURE marks the test as failed without leaving the function, which a fatal assertion
    // could not do here because a value must be returned. The caller goes on with the last status
    // seen.
    ADD_FAILURE() << "the status never got there: " << status.dump();
    return status;
  }
  // A failed task counts as finished too, so a test reports the failure at once with its status
  // instead of polling until the time limit. A task object without a state counts as unfinished.
  static bool finished(const Json& status, const char* task) {
    const std::string state = status[task].value("state", "");
    return state == "done" || state == "failed";
  }

  void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    // An ofstream does not create missing folders, so they must exist before the file is opened.
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and is complete on disk when the next request reads it.
    std::ofstream(path, std::ios::binary) << bytes;
  }

  Session admin_;
};

TEST_F(AutomlTest, EveryRouteRefusesAnyoneButALiveSessionOfTheAdministrator) {
  const Session singer = signIn("singer@example.test", "singer password");
  // This is a second session of the administrator next to admin_. Logging out with scope=local
  // must end this one alone, because admin_ still has to get a 200 at the end of the test.
  const Session ended = signIn(kAdmin, "admin password");
  ASSERT_EQ(post("/auth/v1/logout?scope=local", Json::object(), ended.accessToken).status, 204);
  const httplib::Headers claimsAdmin = {{"x-user-email", kAdmin}};
  const struct {
    const char* who;
    std::string token;  // "" sends the anon key
    httplib::Headers headers;
  } callers[] = {
      {"the anon key", "", {}},
      {"the anon key claiming to be the administrator", "", claimsAdmin},
      {"another user", singer.accessToken, {}},
      {"another user claiming to be the administrator", singer.accessToken, claimsAdmin},
      {"a forged token", "not.a.token", claimsAdmin},
      {"the administrator's signed-out session", ended.accessToken, {}},
  };
  // The trial count is a valid one, so a refusal here comes from who is asking and not from the
  // parameter.
  const std::pair<const char*, const char*> routes[] = {{"GET", "/automl/status"},
                                                        {"POST", "/automl/ingest"},
                                                        {"POST", "/automl/optimize?n_trials=5"},
                                                        {"POST", "/automl/backup"}};
  for (const auto& caller : callers)
    for (const auto& [method, path] : routes) {
      // Six callers on four routes make 24 requests. Even the forged token and the signed-out
      // session must get 403, the same status as a valid session of the wrong user.
      const Reply reply = request(method, path, "", caller.token, caller.headers);
      EXPECT_EQ(reply.status, 403) << caller.who << " " << path;
      EXPECT_FALSE(reply.body.value("detail", "").empty()) << caller.who << " " << path << ": " << reply.text;
    }
  // The header alone, with no token at all.
  const auto bare = client_->Get("/automl/status", claimsAdmin);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 403);
  // The refused backup requests must not have left so much as their folder behind.
  EXPECT_FALSE(std::filesystem::exists(dataDir() / "backups"));

  const Reply status = get("/automl/status", admin_.accessToken);
  ASSERT_EQ(status.status, 200) << status.text;
  // The zeros also show that the refused scans and optimisations recorded nothing.
  EXPECT_EQ(status.body["ai_tracks"], 0);
  EXPECT_EQ(status.body["human_tracks"], 0);
  EXPECT_EQ(status.body["trials"], 0);
  EXPECT_TRUE(status.body["best_params"].is_null());
}

TEST_F(AutomlTest, ScanAndOptimiseTuneTheDetectorThatTheNextInspectionUses) {
  const auto training = dataDir() / "training_audio";
  std::string tunedTake;
  // Each seed gives a pair: the natural take goes to the human folder and a hard-tuned version of
  // the same take to the ai folder. After the loop tunedTake holds the version of seed 3, which is
  // inspected at the end.
  for (std::uint32_t seed = 1; seed <= 3; ++seed) {
    fx::TakeScript script;
    script.seed = seed;
    script.seconds = 4.0;
    const fx::SyntheticTake take = fx::singNaturalTake(script);
    writeFile(training / "human" / ("take" + std::to_string(seed) + ".wav"), wavBytes(take.audio.samples));
    tunedTake = wavBytes(fx::hardTunedTake(take).samples);
    writeFile(training / "ai" / ("tuned" + std::to_string(seed) + ".wav"), tunedTake);
  }
  // The text file is counted among the files scanned but not as a track: 3 human + 3 ai + 1
  // unreadable gives the total of 7 expected below.
  writeFile(training / "ai" / "readme.txt", "not audio");
  const std::string previousWeights = R"({"bias": -3.5})";
  // The file must be in place before the optimisation, so that there is something to replace and
  // keep.
  writeFile(dataDir() / fx::kWeightsFileName, previousWeights);

  // Nothing to tune before a scan; a trial count out of range is refused.
  EXPECT_EQ(post("/automl/optimize?n_trials=5", Json(), admin_.accessToken).status, 400);
  for (const char* bad : {"0", "501", "ten", ""})
    EXPECT_EQ(post(std::string("/automl/optimize?n_trials=") + bad, Json(), admin_.accessToken).status, 400)
        << bad;

  ASSERT_EQ(post("/automl/ingest", Json(), admin_.accessToken).status, 200);
  Json status = waitForStatus([](const Json& s) { return finished(s, "ingest"); });
  EXPECT_EQ(status["ingest"]["state"], "done") << status.dump();
  EXPECT_EQ(status["ai_tracks"], 3);
  EXPECT_EQ(status["human_tracks"], 3);
  EXPECT_EQ(status["ingest"]["total"], 7);

  // A second scan finds everything cached.
  ASSERT_EQ(post("/automl/ingest", Json(), admin_.accessToken).status, 200);
  status = waitForStatus([](const Json& s) { return finished(s, "ingest") && s["ingest"]["done"] == 7; });
  // The six takes come from the cache, while the text file is reported as unreadable again rather
  // than as unchanged.
  EXPECT_NE(status["ingest"]["message"].get<std::string>().find("0 analysed, 6 unchanged, 1 unreadable"),
            std::string::npos)
      << status.dump();

  const Reply started = post("/automl/optimize?n_trials=20", Json(), admin_.accessToken);
  ASSERT_EQ(started.status, 200) << started.text;
  status = waitForStatus([](const Json& s) { return finished(s, "optimize"); });
  ASSERT_EQ(status["optimize"]["state"], "done") << status.dump();
  EXPECT_EQ(status["trials"], 20);
  const double bestF1 = status["best_f1"].get<double>();
  EXPECT_GE(bestF1, 0.0);
  EXPECT_LE(bestF1, 1.0);

  // The best trial's weights are the detector's file now; the replaced file is kept.
  const auto weights = fx::loadDetectorWeights(dataDir() / fx::kWeightsFileName);
  ASSERT_TRUE(weights) << weights.error();
  // The weights are dumped and parsed again so that both sides of the comparison have been through
  // JSON text, as the status has on its way over HTTP.
  EXPECT_EQ(Json::parse(fx::detectorWeightsJson(*weights).dump()), status["best_params"]);
  // The best parameters must differ from the built-in defaults; otherwise the check above could
  // hold without any tuning.
  EXPECT_NE(Json::parse(fx::detectorWeightsJson(fx::DetectorWeights{}).dump()), status["best_params"]);
  std::ifstream kept(dataDir() / automl::kPreviousWeightsFileName);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), previousWeights);

  // The next inspection scores with them.
  client_->set_read_timeout(120);
  const Reply inspected =
      postForm(*client_, "/detect-ai-vocal", {{"files", tunedTake, "vocals_check.wav", "audio/wav"}});
  ASSERT_EQ(inspected.status, 200) << inspected.text;
  const Json& features = inspected.body["summary"]["features"];
  // The expected score is worked out here from the features in the answer and the weights loaded
  // from the file. An inspection still scoring with other weights would show up as a score more
  // than 1.0 away.
  const fx::DetectorFeatures seen{features["pitch_slew"].get<double>(), features["grid_lock"].get<double>(),
                                  features["formant_decoupling"].get<double>()};
  EXPECT_NEAR(inspected.body["summary"]["ai_probability_score"].get<double>(),
              fx::aiProbabilityScore(*weights, seen), 1.0);
}

TEST_F(AutomlTest, BackupIsADatabaseOfItsOwnNamedInTheAnswer) {
  const Reply first = post("/automl/backup", Json(), admin_.accessToken);
  const Reply second = post("/automl/backup", Json(), admin_.accessToken);
  ASSERT_EQ(first.status, 200) << first.text;
  ASSERT_EQ(second.status, 200) << second.text;
  // The name is a path relative to the data directory, with the backups folder in it, so it can be
  // joined to dataDir() as it stands.
  const std::string name = first.body["backup"];
  EXPECT_EQ(name.rfind("backups/tessaly-server-", 0), 0u) << name;
  // Two backups made back to back must still get different names, or the second would take the
  // place of the first.
  EXPECT_NE(name, second.body["backup"].get<std::string>());

  auto copy = Database::open(dataDir() / name);
  std::vector<std::string> emails;
  // ORDER BY fixes the row order, so the list can be compared as a whole.
  for (const SqlRow& row : copy->query("SELECT email FROM users ORDER BY email"))
    emails.push_back(textOf(row[0]));
  EXPECT_EQ(emails, (std::vector<std::string>{kAdmin, "singer@example.test"}));
}

// A peak at (0.3, 0.7): the model's suggestions close in on it, much nearer
// than the random start.
TEST(ParzenSearchTest, ClosesInOnAKnownOptimum) {
  automl::ParzenSearch search({{"x", 0.0, 1.0}, {"y", 0.0, 1.0}}, 42);
  const auto distance = [](const std::vector<double>& p) { return std::hypot(p[0] - 0.3, p[1] - 0.7); };
  double randomStart = 0.0, lastTen = 0.0, best = 1e9;
  for (int trial = 0; trial < 60; ++trial) {
    const std::vector<double> point = search.suggest();
    ASSERT_EQ(point.size(), 2u);
    EXPECT_TRUE(point[0] >= 0.0 && point[0] <= 1.0 && point[1] >= 0.0 && point[1] <= 1.0);
    const double d = distance(point);
    // Trials 0 to 9 and 50 to 59 are ten each, so adding d / 10 builds the mean distance of either
    // group.
    if (trial < 10) randomStart += d / 10.0;
    if (trial >= 50) lastTen += d / 10.0;
    best = std::min(best, d);
    // The search looks for the highest value, so the squared distance is negated: the optimum
    // scores 0, and a point 0.2 away scores -0.04.
    search.observe(point, -d * d);
  }
  EXPECT_LT(best, 0.05);
  EXPECT_LT(lastTen, 0.5 * randomStart);
}

}  // namespace
}  // namespace tessaly::server::test
