/*
 * Makes test signals, turns them into real audio files or encoded bytes, and measures what the
 * engine plays back. Signals are interleaved float samples built in memory; encode writes one
 * through libsndfile into a temporary folder and reads the bytes back. OfflineEngine loads those
 * bytes into an engine that renders on request. The measuring functions work on one channel, so
 * stereo output goes through channel() first and often through slice() to skip the edges.
 */
#include "AudioFixtures.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <random>

namespace tessaly::audio::test {

// The random number in the name keeps test programs running side by side out of each other's
// folders.
TempDir::TempDir() {
  std::random_device random;
  path_ = std::filesystem::temp_directory_path() / ("tessaly-audio-" + std::to_string(random()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // The overload with an error code does not throw, which matters in a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Signal sine(double frequency, double seconds, int sampleRate, int channels, float amplitude) {
  Signal s{{}, channels, sampleRate};
  // Rounded to the nearest frame, so 0.5 s at 44100 Hz is 22050 frames; every channel then gets
  // the same value.
  const auto frames = static_cast<std::int64_t>(std::llround(seconds * sampleRate));
  s.samples.resize(static_cast<size_t>(frames * channels));
  for (std::int64_t f = 0; f < frames; ++f) {
    const float v =
        amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * f / sampleRate));
    for (int c = 0; c < channels; ++c) s.samples[static_cast<size_t>(f * channels + c)] = v;
  }
  return s;
}

Signal silence(double seconds, int sampleRate, int channels) {
  return sine(0, seconds, sampleRate, channels, 0.f);
}

Signal impulse(double atSecond, double seconds, int sampleRate, int channels, float value) {
  Signal s = silence(seconds, sampleRate, channels);
  // atSecond must lie before the end of the signal. At 0.5 s in 44100 Hz stereo this is frame
  // 22050, so samples 44100 and 44101 are set.
  const auto at = static_cast<size_t>(std::llround(atSecond * sampleRate));
  for (int c = 0; c < channels; ++c)
    s.samples[at * static_cast<size_t>(channels) + static_cast<size_t>(c)] = value;
  return s;
}

Signal ramp(double seconds, int sampleRate) {
  Signal s = silence(seconds, sampleRate, 1);
  for (size_t i = 0; i < s.samples.size(); ++i) s.samples[i] = static_cast<float>(i) / s.samples.size();
  return s;
}

// Takes length, rate and channels from a and adds sample by sample, so both signals should share
// rate and channel count; whatever b has beyond a's end is left out.
Signal mix(const Signal& a, const Signal& b) {
  Signal s = a;
  for (size_t i = 0; i < std::min(a.samples.size(), b.samples.size()); ++i) s.samples[i] += b.samples[i];
  return s;
}

void writeAudioFile(const std::string& path, const Signal& signal, int format) {
  SF_INFO info{};
  info.samplerate = signal.sampleRate;
  info.channels = signal.channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  // ASSERT leaves only this function, so the test is marked as failed but the caller goes on.
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  // sf_writef_float counts frames, not samples, so a stereo frame counts once.
  ASSERT_EQ(sf_writef_float(file, signal.samples.data(), signal.frames()), signal.frames());
  sf_close(file);
}

// A file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The bytes are read before dir goes out of scope and deletes the file. The name needs no
// extension, as format alone decides the encoding.
std::vector<std::uint8_t> encode(const Signal& signal, int format) {
  TempDir dir;
  const std::string path = dir.file("encoded");
  writeAudioFile(path, signal, format);
  return readBytes(path);
}

bool formatIsWritable(int format, int channels, int sampleRate) {
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channels;
  info.format = format;
  return sf_format_check(&info) != 0;
}

std::vector<float> channel(const std::vector<float>& stereo, int which) {
  std::vector<float> out(stereo.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = stereo[2 * i + static_cast<size_t>(which)];
  return out;
}

std::vector<float> slice(const std::vector<float>& mono, std::size_t from, std::size_t count) {
  // from is clamped first so that the subtraction below cannot wrap around. With 10 samples, from
  // 8 and count 5 give the last 2, and from 12 gives none.
  from = std::min(from, mono.size());
  count = std::min(count, mono.size() - from);
  return {mono.begin() + static_cast<std::ptrdiff_t>(from),
          mono.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

double rms(const std::vector<float>& mono) {
  if (mono.empty()) return 0;
  double sum = 0;
  for (float x : mono) sum += static_cast<double>(x) * x;
  return std::sqrt(sum / mono.size());
}

double peak(const std::vector<float>& mono) {
  double p = 0;
  for (float x : mono) p = std::max(p, static_cast<double>(std::fabs(x)));
  return p;
}

// Compares magnitudes, so a negative peak counts too; the first of equal peaks wins, and empty
// input gives 0.
std::size_t peakIndex(const std::vector<float>& mono) {
  return static_cast<std::size_t>(
      std::max_element(mono.begin(), mono.end(),
                       [](float a, float b) { return std::fabs(a) < std::fabs(b); }) -
      mono.begin());
}

double toneLevel(const std::vector<float>& mono, double frequency, int sampleRate) {
  const size_t n = mono.size();
  // The window divides by n - 1, so a single sample cannot be measured.
  if (n < 2) return 0;
  const double w = 2 * std::numbers::pi * frequency / sampleRate;
  double re = 0, im = 0, windowSum = 0;
  for (size_t i = 0; i < n; ++i) {
    // The Hann window fades both ends to zero, so a tone that does not fit a whole number of
    // periods leaks little into distant frequencies.
    const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (n - 1));
    re += mono[i] * hann * std::cos(w * i);
    im -= mono[i] * hann * std::sin(w * i);
    windowSum += hann;
  }
  // A tone of amplitude A correlates to about A / 2 times the window's sum, so the factor 2 gives
  // A back: a sine made with amplitude 0.5 measures about 0.5.
  return 2 * std::hypot(re, im) / windowSum;
}

double decibels(double ratio) {
  // The floor keeps the logarithm finite: a ratio of 0 gives -240 dB.
  return 20 * std::log10(std::max(ratio, 1e-12));
}

OfflineEngine::OfflineEngine(int sampleRate) {
  // Set before init, so warnings raised during the start are collected as well.
  engine.setLogSink([this](LogLevel level, const std::string& text) {
    if (level != LogLevel::info) warnings.push_back(text);
  });
  EngineOptions options;
  options.output = EngineOptions::Output::offline;
  options.sampleRate = sampleRate;
  auto started = engine.init(options);
  EXPECT_TRUE(started) << started.error();
}

SourceId OfflineEngine::load(const Signal& signal, const std::string& name) {
  // Float WAV keeps the samples as they are, without rounding them to 16 bits.
  auto source = engine.loadMemory(name, encode(signal, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
  EXPECT_TRUE(source) << source.error();
  return source ? *source : SourceId{};
}

std::vector<float> OfflineEngine::render(double seconds) {
  return renderFrames(static_cast<int>(std::llround(seconds * engine.sampleRate())));
}

std::vector<float> OfflineEngine::renderFrames(int frames) {
  auto out = engine.render(frames);
  EXPECT_TRUE(out) << out.error();
  return out ? *out : std::vector<float>{};
}

}  // namespace tessaly::audio::test
