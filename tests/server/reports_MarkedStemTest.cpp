// /api/export-marked-stem on the real server: the stem comes back as WAV
// with its markers where audio editors look for them, and bad requests are
// refused.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <fstream>

#include "audio/decode/AudioDecoder.h"
#include "reports_Fixture.h"

namespace tessaly::server::test {
namespace {

// Sends export requests for a task opened by the base fixture. A successful reply carries the WAV
// itself as its text, while a refusal carries JSON with a `detail`.
class MarkedStemTest : public ReportFixture {
 protected:
  Reply exportMarked(const std::string& taskId, const std::string& stem, const std::string& markers,
                     const std::string& token = "") {
    httplib::MultipartFormDataItems items{
        {"task_id", taskId, "", ""}, {"stem_target", stem, "", ""}, {"markers_json", markers, "", ""}};
    // An empty token leaves the field out altogether, which makes the request anonymous rather
    // than one with a blank token.
    if (!token.empty()) items.push_back({"access_token", token, "", ""});
    return postForm("/api/export-marked-stem", items);
  }
};

struct ReadBack {
  int sampleRate = 0;
  int channels = 0;
  std::vector<float> samples;
  std::vector<SF_CUE_POINT> cues;
};

// Reads the file with libsndfile, a reader independent of the server's own code, so the cue points
// are checked as another program would see them.
ReadBack readWithSndfile(const std::filesystem::path& path) {
  ReadBack back;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) {
    // sf_strerror takes a null handle here because a failed open leaves none; it then reports the
    // error of that open.
    ADD_FAILURE() << "libsndfile cannot read the marked WAV: " << sf_strerror(nullptr);
    return back;
  }
  back.sampleRate = info.samplerate;
  back.channels = info.channels;
  // `info.frames` counts frames, so the interleaved buffer needs that many samples for each
  // channel.
  back.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(file, back.samples.data(), info.frames);
  std::uint32_t count = 0;
  sf_command(file, SFC_GET_CUE_COUNT, &count, sizeof count);
  // There is room for 16 cues. A file with none or with more leaves `back.cues` empty, so raise
  // this number before testing with more markers.
  SF_CUES_VAR(16) cues{};
  if (count > 0 && count <= 16 && sf_command(file, SFC_GET_CUE, &cues, sizeof cues) == SF_TRUE)
    back.cues.assign(cues.cue_points, cues.cue_points + cues.cue_count);
  sf_close(file);
  return back;
}

TEST_F(MarkedStemTest, TheStemComesBackWithItsMarkersAtTheirSamples) {
  const std::string taskId = openVocalsTask();
  ASSERT_FALSE(taskId.empty());
  // The markers are deliberately out of time order, and the last one sits at 0. The cues must come
  // back in the order sent, not sorted by time.
  const Reply marked = exportMarked(taskId, "vocals",
                                    R"j([{"timestamp_sec": 0.25, "label": "[TUNE] Pitch Corrected (80%)"},
          {"timestamp_sec": 1.5, "label": "[HIGH] Spectral flatness"},
          {"timestamp_sec": 0, "label": "start"}])j");
  ASSERT_EQ(marked.status, 200) << marked.text;
  EXPECT_EQ(marked.header("Content-Type"), "audio/wav");
  const auto path = temp_->path() / "marked.wav";
  std::ofstream(path, std::ios::binary)
      .write(marked.text.data(), static_cast<std::streamsize>(marked.text.size()));

  const ReadBack back = readWithSndfile(path);
  // The offsets below are computed from the file's own rate: at 44100 Hz, for example, 0.25 s
  // would be sample 11025.
  ASSERT_GT(back.sampleRate, 0);
  ASSERT_EQ(back.cues.size(), 3u);
  const double rate = back.sampleRate;
  EXPECT_EQ(back.cues[0].sample_offset, static_cast<std::uint32_t>(std::lround(0.25 * rate)));
  EXPECT_EQ(back.cues[1].sample_offset, static_cast<std::uint32_t>(std::lround(1.5 * rate)));
  EXPECT_EQ(back.cues[2].sample_offset, 0u);
  // The labels travel in the LIST/adtl chunk, in marker order.
  const auto first = marked.text.find("[TUNE] Pitch Corrected (80%)");
  const auto second = marked.text.find("[HIGH] Spectral flatness");
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_NE(marked.text.find("adtl"), std::string::npos);

  // The audio is the stem's own, sample for sample (to 24-bit precision).
  const Reply stem = get("/api/stem/" + taskId + "/vocals?format=ogg");
  ASSERT_EQ(stem.status, 200);
  // Decoded at the rate of the exported file, so that both buffers have the same length and can be
  // compared index by index.
  const auto decoded = audio::decodeMemory(
      std::span(reinterpret_cast<const std::uint8_t*>(stem.text.data()), stem.text.size()), back.sampleRate);
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(back.channels, decoded->channels);
  ASSERT_EQ(back.samples.size(), decoded->samples.size());
  double worst = 0.0;
  // Decoded Ogg audio can overshoot full scale, which integer WAV samples cannot hold, so the
  // reference is clamped first.
  for (std::size_t i = 0; i < back.samples.size(); ++i)
    worst = std::max(worst, std::abs(double(back.samples[i]) - std::clamp(decoded->samples[i], -1.0f, 1.0f)));
  // A 24-bit step is 1/2^23, so this allows a difference of just under two steps.
  EXPECT_LT(worst, 1.0 / (1 << 22));
}

TEST_F(MarkedStemTest, BadRequestsAreRefusedWithAReason) {
  createUser("owner@example.com", "correct horse battery");
  createUser("stranger@example.com", "correct horse battery");
  const Session ownerSession = signIn("owner@example.com", "correct horse battery");
  const Session strangerSession = signIn("stranger@example.com", "correct horse battery");
  // The task belongs to the first user, which lets the cases below tell its owner from a stranger.
  const std::string taskId = openVocalsTask(ownerSession.accessToken);
  ASSERT_FALSE(taskId.empty());
  // Valid markers, used wherever the task, stem or token is what is wrong. The final request sends
  // them with the owner's token and gets 200, so they cannot be the cause of those refusals.
  const std::string good = R"([{"timestamp_sec": 0.5, "label": "x"}])";
  struct Case {
    const char* what;
    std::string task, stem, markers, token;
    int status;
  } cases[] = {
      {"markers not a list", taskId, "vocals", R"({"timestamp_sec": 0.5, "label": "x"})", "", 400},
      {"markers not JSON", taskId, "vocals", "[{", "", 400},
      {"marker not an object", taskId, "vocals", "[0.5]", "", 400},
      {"time as text", taskId, "vocals", R"([{"timestamp_sec": "0.5", "label": "x"}])", "", 400},
      {"label not text", taskId, "vocals", R"([{"timestamp_sec": 0.5, "label": 7}])", "", 400},
      {"label missing", taskId, "vocals", R"([{"timestamp_sec": 0.5}])", "", 400},
      {"time before the audio", taskId, "vocals", R"([{"timestamp_sec": -0.1, "label": "x"}])", "", 400},
      {"time after the audio", taskId, "vocals", R"([{"timestamp_sec": 2.5, "label": "x"}])", "", 400},
      {"unknown task", "AAAAAAAAAAAAAAAAAAAAAAAA", "vocals", good, "", 404},
      {"no task", "offline_session", "vocals", good, "", 404},
      {"stem the task lacks", taskId, "bass", good, "", 404},
      {"stem key that is a path", taskId, "../vocals", good, "", 404},
      {"another user's task", taskId, "vocals", good, strangerSession.accessToken, 404},
      {"a forged token", taskId, "vocals", good, "not.a.token", 401},
  };
  // The take lasts 2 s, so a marker at 2.5 s falls past its end. Another user's task answers 404
  // just like an unknown one, which does not give away that it exists, while a token that is not
  // valid gets 401.
  for (const Case& c : cases) {
    const Reply reply = exportMarked(c.task, c.stem, c.markers, c.token);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.text;
    // Every refusal must also explain itself in JSON, whatever its status.
    EXPECT_TRUE(reply.body.is_object() && reply.body["detail"].is_string()) << c.what << ": " << reply.text;
  }
  // The owner's own token reaches it.
  EXPECT_EQ(exportMarked(taskId, "vocals", good, ownerSession.accessToken).status, 200);
}

}  // namespace
}  // namespace tessaly::server::test
