// The AI-vocal inspection through the real /detect-ai-vocal route: a natural
// take of the synthetic voice and the same take hard-tuned by our render path
// land on either side of 50, with the tuned evidence inside the tuned notes;
// kit pieces are analysed together; the weights come from the data folder;
// bad requests fail with a reason.

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>

#include "BackendFixture.h"
#include "server/forensics/DetectorModel.h"
#include "server/forensics/SyntheticTakes.h"

namespace tessaly::server::test {
namespace {

namespace fx = forensics;

class AiVocalHttpTest : public BackendFixture {
 protected:
  Reply inspect(const httplib::MultipartFormDataItems& items) {
    client_->set_read_timeout(120);
    return postForm(*client_, "/detect-ai-vocal", items);
  }
  Reply inspectOne(const std::vector<float>& samples, const std::string& name = "vocals_check.wav") {
    return inspect({{"files", wavBytes(samples), name, "audio/wav"}});
  }
  static const fx::SyntheticTake& take() {
    static const fx::SyntheticTake t = [] {
      fx::TakeScript script;
      script.seed = 7;
      script.seconds = 6.0;
      return fx::singNaturalTake(script);
    }();
    return t;
  }
};

// Whether `time` lies in a note of the take (with `slack` seconds either side).
bool insideANote(const fx::SyntheticTake& take, double time, double slack) {
  for (const auto& note : take.notes)
    if (time >= note.start - slack && time <= note.end + slack) return true;
  return false;
}

TEST_F(AiVocalHttpTest, NaturalTakeScoresLowAndItsHardTunedCopyHighWithEvidenceInTheTunedNotes) {
  const Reply natural = inspectOne(take().audio.samples);
  ASSERT_EQ(natural.status, 200) << natural.text;
  EXPECT_LT(natural.body["summary"]["ai_probability_score"].get<double>(), 50.0) << natural.text;

  const Reply tuned = inspectOne(fx::hardTunedTake(take()).samples);
  ASSERT_EQ(tuned.status, 200) << tuned.text;
  const Json& body = tuned.body;
  EXPECT_GE(body["summary"]["ai_probability_score"].get<double>(), 50.0);
  EXPECT_FALSE(body["summary"]["verdict"].get<std::string>().empty());
  EXPECT_EQ(body["file_info"]["filename"], "vocals_check.wav");
  EXPECT_NEAR(body["file_info"]["duration_sec"].get<double>(), 6.0, 0.02);
  EXPECT_EQ(body["file_info"]["sample_rate"], 44100);

  int slews = 0, locks = 0;
  for (const Json& e : body["events"]) {
    const double t = e["timestamp_sec"].get<double>();
    const std::string key = e["metric_key"];
    EXPECT_TRUE(e["severity"] == "high" || e["severity"] == "medium") << e.dump();
    if (key == "pitch_slew") {
      ++slews;
      // A jump sits where one tuned note hands over to the next.
      double nearestStart = 1e9;
      for (const auto& note : take().notes) nearestStart = std::min(nearestStart, std::abs(note.start - t));
      EXPECT_LT(nearestStart, 0.1) << e.dump();
    } else if (key == "grid_lock") {
      ++locks;
      EXPECT_TRUE(insideANote(take(), t, 0.1)) << e.dump();
    }
  }
  EXPECT_GE(slews, 3);
  EXPECT_GE(locks, 1);

  const Json& waveform = body["waveform"];
  ASSERT_EQ(waveform.size(), 1000u);
  double loudest = 0.0;
  for (const Json& v : waveform) {
    EXPECT_GE(v.get<double>(), 0.0);
    EXPECT_LE(v.get<double>(), 1.0);
    loudest = std::max(loudest, v.get<double>());
  }
  EXPECT_DOUBLE_EQ(loudest, 1.0);

  // One window per second, closed at the end; the tuned passages run hot.
  const Json& heat = body["heatmap"];
  ASSERT_EQ(heat.size(), 7u);
  EXPECT_NEAR(heat.back()["time"].get<double>(), 6.0, 0.02);
  double hottest = 0.0;
  for (std::size_t i = 0; i < heat.size(); ++i) {
    if (i > 0) {
      EXPECT_GT(heat[i]["time"].get<double>(), heat[i - 1]["time"].get<double>());
    }
    hottest = std::max(hottest, heat[i]["score"].get<double>());
  }
  EXPECT_GT(hottest, 0.75);
  for (const Json& entry : natural.body["heatmap"])
    EXPECT_LT(entry["score"].get<double>(), 0.45) << entry.dump();
}

TEST_F(AiVocalHttpTest, KitPiecesAreAnalysedTogether) {
  const std::vector<float> kick(2 * 44100, 0.2f), snare(3 * 44100, 0.1f);
  const Reply reply = inspect({{"files", wavBytes(kick), "kick_check.wav", "audio/wav"},
                               {"files", wavBytes(snare), "snare_check.wav", "audio/wav"}});
  ASSERT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(reply.body["file_info"]["filename"], "kick_check.wav, snare_check.wav");
  EXPECT_NEAR(reply.body["file_info"]["duration_sec"].get<double>(), 3.0, 0.02);
  // Where both play the mix is louder than where the snare plays alone.
  const Json& waveform = reply.body["waveform"];
  EXPECT_GT(waveform[100].get<double>(), waveform[900].get<double>());
  EXPECT_LT(reply.body["summary"]["ai_probability_score"].get<double>(),
            25.0);  // nothing sung, nothing tuned
}

TEST_F(AiVocalHttpTest, TheWeightsInTheDataFolderDecideTheScore) {
  std::ofstream(dataDir() / fx::kWeightsFileName) << R"({"bias": 3.0, "pitch_slew": 0, "grid_lock": 0,
                                                        "formant_decoupling": 0})";
  const Reply reply = inspectOne(take().audio.samples);
  ASSERT_EQ(reply.status, 200) << reply.text;
  EXPECT_NEAR(reply.body["summary"]["ai_probability_score"].get<double>(), 95.3, 0.05);

  // A damaged file leaves the shipped weights in charge.
  std::ofstream(dataDir() / fx::kWeightsFileName) << R"({"bias": "high"})";
  const Reply fallback = inspectOne(take().audio.samples);
  ASSERT_EQ(fallback.status, 200) << fallback.text;
  EXPECT_LT(fallback.body["summary"]["ai_probability_score"].get<double>(), 50.0);
}

TEST_F(AiVocalHttpTest, BadRequestsFailWithAReason) {
  const std::string tone = wavBytes(std::vector<float>(4410, 0.1f));
  const struct {
    const char* name;
    httplib::MultipartFormDataItems items;
    int status;
    const char* detailPart;
  } cases[] = {
      {"no audio", {{"access_token", "", "", ""}}, 400, "No audio"},
      {"not audio", {{"files", "this is not a sound file", "vocals_check.wav", ""}}, 400, "vocals_check.wav"},
      {"a forged token",
       {{"files", tone, "vocals_check.wav", ""}, {"access_token", "forged", "", ""}},
       401,
       "token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = inspect(c.items);
    EXPECT_EQ(reply.status, c.status) << reply.text;
    EXPECT_NE(reply.body.value("detail", "").find(c.detailPart), std::string::npos) << reply.text;
  }
  const Reply urlEncoded = post("/detect-ai-vocal", Json::object());
  EXPECT_EQ(urlEncoded.status, 400) << urlEncoded.text;
  // The anon key is a valid token.
  EXPECT_EQ(inspect({{"files", tone, "vocals_check.wav", ""}, {"access_token", anonKey(), "", ""}}).status,
            200);
}

}  // namespace
}  // namespace tessaly::server::test
