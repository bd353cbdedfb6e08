// Rhythm analysis of generated songs with a known grid, through the real
// /analyze-rhythm route: tempo, meter and bar lines found, audio decoded by
// its content whatever its name, and what is not a beat answered as a
// failure.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>

#include "BackendFixture.h"
#include "server/analysis/OggWriter.h"
#include "server/rhythm/SyntheticRhythm.h"

namespace tessaly::server::test {
namespace {

namespace rh = rhythm;

// A mono 44.1 kHz WAV file.
std::vector<float> tone(double seconds, double hz) {
  std::vector<float> out(static_cast<std::size_t>(seconds * 44100));
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 44100.0));
  return out;
}

class RhythmHttpTest : public BackendFixture {
 protected:
  Reply analyze(const httplib::MultipartFormDataItems& items) {
    client_->set_read_timeout(120);
    return postForm(*client_, "/analyze-rhythm", items);
  }
};

struct GridCase {
  const char* name;
  rh::RhythmScript script;
};

rh::RhythmScript script(double bpm, int timeSig, bool song, double bpmAfter = 0.0) {
  rh::RhythmScript s;
  s.bpm = bpm;
  s.timeSig = timeSig;
  s.bars = 16;
  s.withBass = s.withHelper = song;
  if (bpmAfter > 0.0) {
    s.changeAtBar = 8;
    s.bpmAfter = bpmAfter;
  }
  s.sampleRate = 44100;
  s.seed = static_cast<std::uint32_t>(bpm * 10 + timeSig);
  return s;
}

TEST_F(RhythmHttpTest, FindsTheTempoMeterAndBarsOfGeneratedSongs) {
  const GridCase cases[] = {
      {"4/4 song at 96", script(96, 4, true)},
      {"3/4 drums at 140", script(140, 3, false)},
      {"2/4 drums at 110", script(110, 2, false)},
      {"6/8 song at 75", script(75, 6, true)},
      {"4/4 song from 128 to 118", script(128, 4, true, 118)},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.name);
    const rh::SyntheticRhythm song = rh::synthesizeRhythm(c.script);
    httplib::MultipartFormDataItems items{{"user_overrides_json", "[]", "", ""},
                                          {"drums_file", wavBytes(song.drums), "drums.wav", ""}};
    if (c.script.withBass) {
      items.push_back({"bass_file", wavBytes(song.bass), "bass.wav", ""});
      items.push_back({"helper_file", wavBytes(song.helper), "helper.wav", ""});
    }
    const Reply reply = analyze(items);
    ASSERT_EQ(reply.status, 200) << reply.text;
    ASSERT_EQ(reply.body["status"], "success") << reply.text;

    // Every bar of the song has a bar line within 70 ms, and no more.
    const Json& bars = reply.body["bar_lines"];
    ASSERT_EQ(bars.size(), song.barTimes.size()) << reply.text;
    for (std::size_t i = 0; i < bars.size(); ++i) EXPECT_NEAR(bars[i].get<double>(), song.barTimes[i], 0.07);

    const Json& tempo = reply.body["tempo_map"];
    const std::size_t segments = c.script.changeAtBar < 0 ? 1 : 2;
    ASSERT_EQ(tempo.size(), segments) << reply.text;
    for (std::size_t s = 0; s < segments; ++s) {
      const double expected = s == 0 ? c.script.bpm : c.script.bpmAfter;
      EXPECT_NEAR(tempo[s]["bpm"].get<double>(), expected, 0.01 * expected);
      EXPECT_EQ(tempo[s]["time_sig"], c.script.timeSig);
      EXPECT_TRUE(tempo[s]["time_sig"].is_number_integer());
      // The ruler finds a segment by the exact time of its bar line.
      EXPECT_NE(std::find(bars.begin(), bars.end(), tempo[s]["time"]), bars.end());
    }
    if (segments == 2) {
      EXPECT_NEAR(tempo[1]["time"].get<double>(),
                  song.barTimes[static_cast<std::size_t>(c.script.changeAtBar)], 0.07);
    }
  }
}

TEST_F(RhythmHttpTest, ReadsAudioByItsContentAndTakesAMeterFromTheOverrides) {
  // An OGG Vorbis file under the name "drums.wav"; the overrides carry
  // entries of every kind, of which only the meter is used.
  const rh::SyntheticRhythm song = rh::synthesizeRhythm(script(110, 3, false));
  audio::DecodedAudio drums{song.drums, 1, 44100};
  const auto ogg = temp_->path() / "drums.ogg";
  ASSERT_TRUE(analysis::writeOggVorbis(ogg, drums));
  std::ifstream in(ogg, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Reply reply =
      analyze({{"user_overrides_json", R"([{"time_sig": 6}, "x", 5, {"time_sig": "3"}])", "", ""},
               {"drums_file", bytes, "drums.wav", "audio/wav"}});
  ASSERT_EQ(reply.status, 200) << reply.text;
  ASSERT_EQ(reply.body["status"], "success") << reply.text;
  // Told 6/8, the grid counts two beats a bar.
  EXPECT_EQ(reply.body["tempo_map"][0]["time_sig"], 6);
  EXPECT_NEAR(reply.body["bar_lines"][1].get<double>() - reply.body["bar_lines"][0].get<double>(),
              2 * 60.0 / 110, 0.03);
}

TEST_F(RhythmHttpTest, AnswersWhatHoldsNoBeatAsAFailureAndRefusesBrokenForms) {
  struct Case {
    const char* name;
    std::string drums;
    std::string overrides;
    int status;
    const char* message;  // a part of the failure text
  };
  const Case cases[] = {
      {"silence", wavBytes(std::vector<float>(44100 * 10, 0.0f)), "[]", 200, "No steady beat"},
      {"a sustained tone", wavBytes(tone(10.0, 220.0)), "[]", 200, "No steady beat"},
      {"bytes that are not audio", std::string(5000, 'x'), "[]", 200, "could not be decoded"},
      {"no drum part", "", "[]", 400, "drums_file"},
      {"overrides that are not JSON", wavBytes(tone(1.0, 220.0)), "[{", 400, "not valid JSON"},
      {"overrides nested too deep", wavBytes(tone(1.0, 220.0)), std::string(5000, '['), 400,
       "nested too deeply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::MultipartFormDataItems items{{"user_overrides_json", c.overrides, "", ""}};
    if (!c.drums.empty()) items.push_back({"drums_file", c.drums, "drums.wav", ""});
    const Reply reply = analyze(items);
    EXPECT_EQ(reply.status, c.status) << reply.text;
    EXPECT_NE(reply.body["status"], "success");
    EXPECT_NE(reply.body.value("message", "").find(c.message), std::string::npos) << reply.text;
  }
  // A declared length beyond the route's limit is refused before the body.
  const std::string tooLarge = rawExchange(
      "POST /analyze-rhythm HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
      "Content-Length: 300000000\r\n\r\n--b");
  EXPECT_EQ(tooLarge.rfind("HTTP/1.1 413", 0), 0u) << tooLarge;
}

}  // namespace
}  // namespace tessaly::server::test
