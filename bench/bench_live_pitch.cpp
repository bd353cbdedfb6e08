// The live trainer's ear: chunk handling plus YIN as the microphone feeds it.
//
// - BM_LiveChunkHandling: one second of sung-like audio (or silence, or loud
//   noise) handed over in the chunks a device gives (512 frames, 11.6 ms)
//   or in tiny 32-sample chunks; the counter cpu_per_audio_s is the CPU time per
//   second of audio (target: under 0.02 of one core).
// - BM_ChunkToHistory: a chunk that completes one frame, from its arrival to
//   its entry in the history (target: under 5 ms).
// - BM_LiveAccuracy: generated voices at 44.1 kHz (vibrato, slow drift,
//   breath noise): the share of voiced frames whose history entry is within
//   50 and 10 cents of the true pitch (rpa50, rpa10), beside the server's
//   tracker on the same signals read at the same instants.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/pitch/LivePitchTracker.h"
#include "server/analysis/PitchTracker.h"
#include "server/analysis/Signal.h"
#include "server/analysis/SyntheticVoice.h"

namespace an = tessaly::server::analysis;
using tessaly::LivePitchRules;
using tessaly::LivePitchTracker;

namespace {

constexpr int kRate = LivePitchRules::kSampleRate;
constexpr int kFrame = LivePitchRules::kFrameSize;

std::vector<std::uint8_t> pcm16(const std::vector<float>& samples) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(2 * samples.size());
  for (const float s : samples) {
    const auto v = static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
    bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
  }
  return bytes;
}

// A phrase of sung notes with vibrato, some with a slow sag onto the pitch.
std::vector<an::SungNote> phrase(double seconds, std::uint32_t seed, bool drift) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<an::SungNote> notes;
  for (double time = 0.2; time < seconds - 1.5;) {
    an::SungNote note;
    note.start = time;
    note.end = time + (drift ? 1.5 : 0.4) + 0.8 * unit(random);
    note.midi = 48.0 + std::floor(26.0 * unit(random));  // C3..C#5
    note.vibratoHz = 5.0 + 1.5 * unit(random);
    note.vibratoCents = drift ? 15.0 : 30.0 + 40.0 * unit(random);
    note.amplitude = 0.1 + 0.2 * unit(random);
    if (drift) {
      note.scoopFromMidi = note.midi + (unit(random) < 0.5 ? -0.6 : 0.6);
      note.scoopSeconds = 0.8 * (note.end - note.start);
    }
    notes.push_back(note);
    time = note.end + 0.1 + 0.3 * unit(random);
  }
  return notes;
}

enum class Material { voice, silence, noise };

std::vector<float> oneSecondOf(Material material) {
  if (material == Material::silence) return std::vector<float>(kRate, 0.0f);
  if (material == Material::noise) {
    std::mt19937 random(5);
    std::normal_distribution<float> gauss(0.0f, 0.3f);
    std::vector<float> noise(kRate);
    for (float& s : noise) s = gauss(random);
    return noise;
  }
  const std::vector<an::SungNote> notes = {{0.0, 1.0, 62.0, 5.5, 40.0, 0.0, 0.06, 0.25, 0.001}};
  an::VoiceOptions options;
  options.noiseSnrDb = 30.0;
  return an::singNotes(notes, 1.0, options);
}

void BM_LiveChunkHandling(benchmark::State& state) {
  const auto material = static_cast<Material>(state.range(0));
  const auto chunkBytes = static_cast<std::size_t>(2 * state.range(1));
  const auto bytes = pcm16(oneSecondOf(material));
  std::size_t entries = 0;
  for (auto _ : state) {
    LivePitchTracker tracker;
    for (std::size_t at = 0; at < bytes.size(); at += chunkBytes)
      entries += tracker.handleChunk(std::span(bytes).subspan(at, std::min(chunkBytes, bytes.size() - at)));
    benchmark::DoNotOptimize(tracker.history());
  }
  // Seconds of CPU per second of audio: the share of one core.
  state.counters["cpu_per_audio_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["frames_per_s"] = static_cast<double>(entries) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LiveChunkHandling)
    ->ArgNames({"material", "chunk_samples"})
    ->Args({static_cast<int>(Material::voice), 512})
    ->Args({static_cast<int>(Material::silence), 512})
    ->Args({static_cast<int>(Material::noise), 512})
    ->Args({static_cast<int>(Material::voice), 32})
    ->Unit(benchmark::kMillisecond);

void BM_ChunkToHistory(benchmark::State& state) {
  const auto bytes = pcm16(oneSecondOf(Material::voice));
  LivePitchTracker tracker;
  std::size_t at = 0;
  constexpr std::size_t kFrameBytes = 2 * kFrame;
  for (auto _ : state) {
    if (at + kFrameBytes > bytes.size()) at = 0;
    benchmark::DoNotOptimize(tracker.handleChunk(std::span(bytes).subspan(at, kFrameBytes)));
    at += kFrameBytes;
  }
}
BENCHMARK(BM_ChunkToHistory)->Unit(benchmark::kMicrosecond);

struct Score {
  double rpa50 = 0, rpa10 = 0;
};

// Frames lying wholly inside a note, judged at their centre.
template <class PitchAt>
Score score(const std::vector<an::SungNote>& truth, std::size_t frames, PitchAt pitchAt) {
  double voiced = 0, hit50 = 0, hit10 = 0;
  for (std::size_t j = 0; j < frames; ++j) {
    const double start = static_cast<double>(j * kFrame) / kRate;
    const double end = static_cast<double>((j + 1) * kFrame - 1) / kRate;
    if (std::isnan(an::truePitchAt(truth, start)) || std::isnan(an::truePitchAt(truth, end))) continue;
    const double centre = (start + end) / 2;
    ++voiced;
    const double estimate = pitchAt(j, centre);
    if (std::isnan(estimate)) continue;
    const double cents = 100.0 * std::abs(estimate - an::truePitchAt(truth, centre));
    hit50 += cents <= 50.0;
    hit10 += cents <= 10.0;
  }
  return {voiced ? hit50 / voiced : 0, voiced ? hit10 / voiced : 0};
}

void BM_LiveAccuracy(benchmark::State& state) {
  const bool drift = state.range(0) == 1;
  const double snr = state.range(0) == 2 ? 15.0 : 0.0;
  const double seconds = 60.0;
  const auto truth = phrase(seconds, 11 + static_cast<std::uint32_t>(state.range(0)), drift);
  an::VoiceOptions options;
  options.noiseSnrDb = snr;
  const std::vector<float> voice = an::singNotes(truth, seconds, options);
  const auto bytes = pcm16(voice);
  Score live, server;
  for (auto _ : state) {
    LivePitchTracker tracker;
    std::vector<double> entries;
    for (std::size_t at = 0; at + 2 * kFrame <= bytes.size(); at += 2 * kFrame) {
      tracker.handleChunk(std::span(bytes).subspan(at, 2 * kFrame));
      entries.push_back(tracker.history().back().value_or(std::nan("")));
    }
    live = score(truth, entries.size(), [&](std::size_t j, double) { return entries[j]; });
    // The server analyses at its own rate, as an upload would reach it.
    const an::MonoSignal mono = an::mixDownTo({voice, 1, kRate}, an::kAnalysisRate);
    const an::PitchTrack track = an::trackPitch(mono.samples);
    server = score(truth, entries.size(), [&](std::size_t, double time) { return track.midiAt(time); });
  }
  state.counters["live_rpa50"] = live.rpa50;
  state.counters["live_rpa10"] = live.rpa10;
  state.counters["server_rpa50"] = server.rpa50;
  state.counters["server_rpa10"] = server.rpa10;
}
BENCHMARK(BM_LiveAccuracy)
    ->ArgName("voice")  // 0 vibrato, 1 drift, 2 vibrato in breath noise at 15 dB SNR
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
