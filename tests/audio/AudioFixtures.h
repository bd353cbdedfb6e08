#pragma once
// Signals, files and measurements for the engine tests: real files written by
// libsndfile into a temporary folder, and simple spectral measures of what the
// engine rendered.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/engine/AudioEngine.h"

namespace tessaly::audio::test {

// A temporary folder removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

struct Signal {
  std::vector<float> samples;  // interleaved
  int channels = 1;
  int sampleRate = 44100;
  std::int64_t frames() const { return static_cast<std::int64_t>(samples.size()) / channels; }
};

Signal sine(double frequency, double seconds, int sampleRate = 44100, int channels = 1,
            float amplitude = 0.5f);
Signal silence(double seconds, int sampleRate = 44100, int channels = 1);
// Zero except one sample of `value` at `atSecond` (every channel).
Signal impulse(double atSecond, double seconds, int sampleRate = 44100, int channels = 1, float value = 1.f);
// Sample i holds i / frames: every frame is told apart by its value.
Signal ramp(double seconds, int sampleRate = 44100);
Signal mix(const Signal& a, const Signal& b);

// libsndfile major format (SF_FORMAT_WAV | SF_FORMAT_FLOAT, ...). Fails the
// test on error.
void writeAudioFile(const std::string& path, const Signal& signal, int format);
std::vector<std::uint8_t> encode(const Signal& signal, int format);
std::vector<std::uint8_t> readBytes(const std::string& path);
bool formatIsWritable(int format, int channels, int sampleRate);

// One channel (0 left, 1 right) of interleaved stereo.
std::vector<float> channel(const std::vector<float>& stereo, int which);
std::vector<float> slice(const std::vector<float>& mono, std::size_t from, std::size_t count);
double rms(const std::vector<float>& mono);
double peak(const std::vector<float>& mono);
std::size_t peakIndex(const std::vector<float>& mono);
// Amplitude of the `frequency` component (Goertzel over a Hann window).
double toneLevel(const std::vector<float>& mono, double frequency, int sampleRate);
double decibels(double ratio);

// An engine rendering offline at 44.1 kHz, collecting its log lines.
class OfflineEngine {
 public:
  explicit OfflineEngine(int sampleRate = 44100);
  AudioEngine& operator*() { return engine; }
  AudioEngine* operator->() { return &engine; }
  SourceId load(const Signal& signal, const std::string& name = "test");
  // Renders and returns interleaved stereo.
  std::vector<float> render(double seconds);
  std::vector<float> renderFrames(int frames);

  AudioEngine engine;
  std::vector<std::string> warnings;
};

}  // namespace tessaly::audio::test
