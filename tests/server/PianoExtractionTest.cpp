// The piano estimate of the real server on a free loopback port: a generated
// mix of a voice, a bass line and a struck piano part goes in, and what comes
// back must follow the piano better than the mix itself does.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "BackendFixture.h"
#include "audio/decode/AudioDecoder.h"
#include "server/analysis/SyntheticPiano.h"
#include "server/analysis/SyntheticVoice.h"
#include "server/http/Log.h"
#include "server/http/ServerApp.h"
#include "server/jobs/AnalysisModule.h"

namespace tessaly::server::test {
namespace {

// Runs the server in-process and posts generated WAV files to its piano extraction route over
// HTTP. The fixture starts a new server with its own data directory for each test and takes it
// down afterwards. One test adds a known piano part to a voice and bass, decodes the returned stem
// and scores both the stem and the untouched mix against that part. The other posts unusable files
// and checks the shape of the error reply.
constexpr int kRate = 44100;
constexpr double kSeconds = 4.0;

std::vector<float> pianoPart() {
  std::vector<analysis::StruckNote> notes;
  const double pitches[] = {72, 76, 79, 74, 77, 81, 71, 74};
  // The last of the eight notes starts at 0.1 + 7 * 0.45 = 3.25 s, which leaves it 0.75 s to ring.
  for (int i = 0; i < 8; ++i) notes.push_back({0.1 + i * 0.45, pitches[i], 0.2, 0.8});
  return analysis::strikeNotes(notes, kSeconds, kRate);
}

std::vector<float> voiceAndBass() {
  const std::vector<analysis::SungNote> melody{
      {0.2, 1.5, 64.0, 5.5, 40.0}, {1.6, 2.8, 67.0, 6.0, 40.0}, {2.9, 3.9, 62.0, 5.0, 30.0}};
  auto samples = analysis::singNotes(melody, kSeconds, {});
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] += static_cast<float>(0.25 * std::sin(2 * M_PI * 55.0 * static_cast<double>(i) / kRate));
  return samples;
}

// Signal-to-distortion ratio of `estimate` against `reference`, in dB.
double sdr(const std::vector<float>& reference, const std::vector<float>& estimate) {
  // The reference sets the length: missing estimate samples count as silence and extra ones are
  // ignored. Nothing is aligned or rescaled, so a delay or a change of level counts as error. A
  // silent estimate scores 0 dB, one at half the amplitude about 6 dB; the floor on the error
  // keeps a perfect match finite.
  double signal = 0.0, error = 0.0;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    const double e = i < estimate.size() ? estimate[i] : 0.0;
    signal += static_cast<double>(reference[i]) * reference[i];
    error += (reference[i] - e) * (reference[i] - e);
  }
  return 10.0 * std::log10(signal / std::max(error, 1e-20));
}

class PianoExtractionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setQuietLog(true);
    ServerOptions options;
    options.port = 0;
    options.dataDir = temp_.path() / "data";
    options.updateClientSettings = false;
    options.threadCount = 2;
    options.quiet = true;
    app_ = std::make_unique<ServerApp>(openServerContext(options));
    AnalysisOptions analysisOptions;
    analysisOptions.maxUploadBytes = 2 * 1024 * 1024;
    analysisOptions.workers = 1;
    // The module is added before start(), whose return value is the port the client connects to;
    // with port 0 that number is not known any earlier.
    app_->addModule(std::make_unique<AnalysisModule>(app_->context(), analysisOptions));
    client_ = std::make_unique<httplib::Client>("127.0.0.1", app_->start());
    client_->set_read_timeout(60);
  }
  void TearDown() override {
    // The client goes first, so its connection is closed before the server stops.
    client_.reset();
    app_->stop();
  }

  Reply extract(const std::string& fileBytes) {
    const httplib::MultipartFormDataItems items{{"project_id", "temp_proj", "", ""},
                                                {"file", fileBytes, "mix.wav", "application/octet-stream"}};
    return postForm(*client_, "/extract-nuclear-piano", items);
  }

  // Declared first and therefore destroyed last, so the data directory outlives the server that
  // uses it.
  TempDir temp_;
  std::unique_ptr<ServerApp> app_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(PianoExtractionTest, ThePianoStemFollowsThePianoBetterThanTheMix) {
  const std::vector<float> piano = pianoPart();
  std::vector<float> mix = voiceAndBass();
  for (std::size_t i = 0; i < mix.size(); ++i) mix[i] += piano[i];

  const Reply reply = extract(wavBytes(mix));
  ASSERT_EQ(reply.status, 200) << reply.text.substr(0, 300);
  ASSERT_EQ(reply.body["status"], "success") << reply.text.substr(0, 300);
  const std::string text = reply.body["stems"]["piano"];
  // Base64 turns four characters into three bytes, so a buffer as long as the text is large
  // enough; it is cut to the decoded length afterwards.
  std::vector<std::uint8_t> ogg(text.size());
  std::size_t length = 0;
  // With no characters to ignore and no end pointer, decoding succeeds only if the whole text is
  // valid base64.
  ASSERT_EQ(sodium_base642bin(ogg.data(), ogg.size(), text.data(), text.size(), nullptr, &length, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  ogg.resize(length);
  const auto decoded = audio::decodeMemory(ogg, kRate);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  ASSERT_EQ(decoded->channels, 1);
  // The length may differ by 441 frames, or 10 ms.
  EXPECT_NEAR(static_cast<double>(decoded->frames()), static_cast<double>(piano.size()), 0.01 * kRate);

  const double mixSdr = sdr(piano, mix), pianoSdr = sdr(piano, decoded->samples);
  // 3 dB more means that the error energy against the piano is at most about half that of the mix.
  EXPECT_GT(pianoSdr, mixSdr + 3.0) << "piano " << pianoSdr << " dB, the mix " << mixSdr << " dB";
}

TEST_F(PianoExtractionTest, AMixThatCannotBeUsedIsAFailureWithItsReason) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"not audio", std::string("this is not audio at all, only text") + std::string(4000, 'x')},
               {"empty", ""},
               {"a header without samples", wavBytes({})}};
  for (const auto& c : cases) {
    const Reply reply = extract(c.bytes);
    // A file that cannot be used still gets HTTP status 200; only the body's "status" tells
    // failure from success.
    EXPECT_EQ(reply.status, 200) << c.name << ": " << reply.text;
    EXPECT_EQ(reply.body["status"], "error") << c.name;
    // A missing "detail" reads as null and stops the test here, before get<std::string>() would
    // throw on it.
    ASSERT_TRUE(reply.body["detail"].is_string()) << c.name;
    EXPECT_FALSE(reply.body["detail"].get<std::string>().empty()) << c.name;
    EXPECT_FALSE(reply.body.contains("stems")) << c.name;
  }
}

}  // namespace
}  // namespace tessaly::server::test
