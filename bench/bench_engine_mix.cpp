// Mixing cost of the audio engine and the memory of a streamed session.
//
// Mix16Stems: one second of 44.1 kHz stereo output mixed from 16 stereo
// streamed stems at four different file rates, each with all four filters on
// (reverb, low-pass, wave shaper, compressor). Its CPU time is the mixing
// thread's cost of one second of audio; the target is under 5 % of one core
// (50 ms). Decoding and resampling run on the reader thread and are not in
// it; Mix16StemsWithReader adds them (process CPU time).
//
// StreamedSession10x5min: ten five-minute stereo stems streamed and mixed to
// the end; reports the peak resident memory (VmHWM) while the engine runs.
// The target is under 300 MB.

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/AudioEngine.h"
#include "audio/filters/FilterParams.h"

using namespace tessaly::audio;

namespace {

std::filesystem::path benchFolder() {
  auto folder = std::filesystem::temp_directory_path() / "tessaly-bench-engine";
  std::filesystem::create_directories(folder);
  return folder;
}

// A stereo stem: two detuned tones with a slow tremolo, written in pieces.
std::string writeStem(const std::string& name, int sampleRate, double seconds, int format) {
  const std::string path = (benchFolder() / name).string();
  if (std::filesystem::exists(path)) return path;
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = 2;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return "";
  const auto frames = static_cast<std::int64_t>(seconds * sampleRate);
  std::vector<float> block(8192 * 2);
  for (std::int64_t at = 0; at < frames; at += 8192) {
    const std::int64_t n = std::min<std::int64_t>(8192, frames - at);
    for (std::int64_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(at + i) / sampleRate;
      const double tremolo = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 0.5 * t);
      block[static_cast<size_t>(2 * i)] =
          static_cast<float>(0.4 * tremolo * std::sin(2 * std::numbers::pi * 220 * t));
      block[static_cast<size_t>(2 * i + 1)] =
          static_cast<float>(0.4 * tremolo * std::sin(2 * std::numbers::pi * 331 * t));
    }
    sf_writef_float(file, block.data(), n);
  }
  sf_close(file);
  return path;
}

void setAllFilters(AudioEngine& engine, SourceId source) {
  for (FilterKind kind :
       {FilterKind::freeverb, FilterKind::biquad, FilterKind::waveShaper, FilterKind::compressor}) {
    engine.activateSourceFilter(source, kind);
  }
  engine.setSourceFilterParameter(source, FilterKind::freeverb, freeverb_param::wet, 0.3f);
  engine.setSourceFilterParameter(source, FilterKind::freeverb, freeverb_param::roomSize, 0.7f);
  engine.setSourceFilterParameter(source, FilterKind::biquad, biquad_param::frequency, 6000.f);
  engine.setSourceFilterParameter(source, FilterKind::biquad, biquad_param::resonance, 3.f);
  engine.setSourceFilterParameter(source, FilterKind::waveShaper, waveshaper_param::amount, 0.3f);
  engine.setSourceFilterParameter(source, FilterKind::compressor, compressor_param::threshold, -20.f);
  engine.setSourceFilterParameter(source, FilterKind::compressor, compressor_param::ratio, 4.f);
}

// state.range(0): 1 streams the stems, 0 decodes them into memory (the
// mixer alone, no reader thread at all).
void mix16Stems(benchmark::State& state) {
  const bool streamed = state.range(0) == 1;
  constexpr int kRates[] = {44100, 48000, 32000, 22050};
  constexpr double kStemSeconds = 20.0;
  AudioEngine engine;
  engine.setLogSink([](LogLevel, const std::string&) {});
  EngineOptions options;
  options.output = EngineOptions::Output::offline;
  engine.init(options);
  std::vector<VoiceHandle> voices;
  for (int i = 0; i < 16; ++i) {
    const int rate = kRates[i % 4];
    const std::string path = writeStem("stem" + std::to_string(rate) + ".ogg", rate, kStemSeconds,
                                       SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    auto source = streamed ? engine.loadFile(path) : engine.loadMemory(path, bytes);
    if (!source) {
      state.SkipWithError(source.error().c_str());
      return;
    }
    setAllFilters(engine, *source);
    voices.push_back(*engine.play(*source, false, 0.3f, (i % 5 - 2) * 0.4f));
  }
  engine.render(4410);  // readers primed
  double mixed = 0;
  for (auto _ : state) {
    // Outside the timing: rewind near the end, and give the reader time to
    // fill every buffer (1.5 s ahead), so that the timed second only mixes.
    state.PauseTiming();
    if (mixed + 1.0 >= kStemSeconds - 1.0) {
      for (VoiceHandle v : voices) engine.seek(v, 0.0);
      engine.render(4410);
      mixed = 0;
    }
    if (streamed) std::this_thread::sleep_for(std::chrono::milliseconds(1400));
    state.ResumeTiming();
    auto out = engine.render(44100);
    benchmark::DoNotOptimize(out);
    mixed += 1.0;
  }
  state.counters["voices"] = 16;
}

double residentPeakMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

double residentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

void streamedSession10x5min(benchmark::State& state) {
  constexpr double kSeconds = 300.0;
  std::vector<std::string> paths;
  for (int i = 0; i < 10; ++i) {
    paths.push_back(writeStem("long" + std::to_string(i) + ".ogg", i % 2 ? 48000 : 44100, kSeconds,
                              SF_FORMAT_OGG | SF_FORMAT_VORBIS));
  }
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak count here
    const double before = residentMegabytes();
    AudioEngine engine;
    engine.setLogSink([](LogLevel, const std::string&) {});
    EngineOptions options;
    options.output = EngineOptions::Output::offline;
    engine.init(options);
    for (const auto& path : paths) {
      auto source = engine.loadFile(path);
      if (!source) {
        state.SkipWithError(source.error().c_str());
        return;
      }
      setAllFilters(engine, *source);
      engine.play(*source);
    }
    for (double t = 0; t < kSeconds; t += 1.0) benchmark::DoNotOptimize(engine.render(44100));
    state.counters["baseline_MB"] = before;
    state.counters["peak_MB"] = residentPeakMegabytes();
    state.counters["engine_peak_MB"] = residentPeakMegabytes() - before;
    state.counters["fully_decoded_would_be_MB"] = 10 * kSeconds * 44100 * 2 * 4 / 1048576.0;
  }
}

}  // namespace

BENCHMARK(mix16Stems)->Name("Mix16Stems")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(mix16Stems)
    ->Name("Mix16StemsWithReader")
    ->Arg(1)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(mix16Stems)->Name("Mix16MemoryStems")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(streamedSession10x5min)->Name("StreamedSession10x5min")->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
