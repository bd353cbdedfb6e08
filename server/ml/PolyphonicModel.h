#pragma once
// The polyphonic transcription model: a published convolutional network
// (TensorFlow.js graph, run by GraphInterpreter) that reads mono audio at
// 22,050 Hz in windows of 43,844 samples and gives, per frame of 256
// samples, the likelihood that each piano key sounds ("notes"), starts
// ("onsets"), and a finer pitch map of three bins per semitone
// ("contours"). Long audio is cut into overlapping windows whose outputs are
// trimmed at both ends and joined (see infer()).
//
// Thread safety: a loaded model is immutable; infer() may run on several
// threads at once.

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/util/Result.h"
#include "server/ml/GraphInterpreter.h"

namespace tessaly::server::ml {

inline constexpr int kModelRate = 22050;  // Hz
inline constexpr int kFrameHop = 256;     // samples per frame
inline constexpr int kModelKeys = 88;     // key k is MIDI note 21 + k
inline constexpr int kContourBins = 264;  // bin b is MIDI 21 + (b − 1) / 3
inline constexpr int kContourBinsPerKey = 3;

// The model's files as scripts/setup installs them.
inline constexpr const char* kModelFile = "model.json";
inline constexpr const char* kModelShard = "group1-shard1of1.bin";

struct Posteriorgrams {
  int frames = 0;
  std::vector<float> notes;     // frames × kModelKeys, 0..1
  std::vector<float> onsets;    // frames × kModelKeys, 0..1
  std::vector<float> contours;  // frames × kContourBins, 0..1
  std::vector<double> times;    // seconds from the audio's start to each frame's centre
  // Seconds at which frame `frame` ends (the next frame's time, or one hop
  // after the last).
  double endTime(int frame) const;
};

using ModelProgress = std::function<void(double)>;  // 0..1; may throw to cancel

class PolyphonicModel {
 public:
  // Reads and checks model.json and its shard in `folder`.
  static Result<std::shared_ptr<const PolyphonicModel>> load(const std::filesystem::path& folder);

  // Every frame whose centre lies before the end of `samples` (mono at
  // kModelRate). Windows start every 36,164 samples (30 frames of overlap)
  // after 3,840 samples of leading silence; each keeps its frames 15 to 156,
  // and a frame's time follows from its window's start, so the joined frames
  // stay on the audio's clock.
  Posteriorgrams infer(std::span<const float> samples, const ModelProgress& progress = {}) const;

 private:
  explicit PolyphonicModel(GraphInterpreter interpreter) : interpreter_(std::move(interpreter)) {}
  GraphInterpreter interpreter_;
};

// <folder of this executable>/models/basic-pitch.
std::filesystem::path bundledModelFolder();

}  // namespace tessaly::server::ml
