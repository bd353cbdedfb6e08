/*
 * Loads the network and runs it over audio of any length by sliding a fixed window and joining the
 * middle part of each output. load reports a missing output node as an Error, whereas an output of
 * the wrong shape shows only when infer runs, and throws. The three maps and the frame times grow
 * together, so row f of each describes the same moment.
 */
#include "server/ml/PolyphonicModel.h"

#include <algorithm>

namespace tessaly::server::ml {
namespace {

constexpr int kWindowSamples = 43844;  // two seconds less one hop
constexpr int kWindowFrames = 172;
constexpr int kOverlapFrames = 30;
constexpr int kTrimFrames = kOverlapFrames / 2;
// 3,840 samples, the length of the 15 trimmed frames, so the first frame kept from window 0 falls
// at time 0.
constexpr int kLeadSamples = kOverlapFrames * kFrameHop / 2;
constexpr int kWindowHop = kWindowSamples - kOverlapFrames * kFrameHop;

// The graph's nodes for each output.
constexpr const char* kNotesNode = "Identity_1";
constexpr const char* kOnsetsNode = "Identity_2";
constexpr const char* kContoursNode = "Identity";

// Must run before appendFrames, which copies by pointer offset and does not check bounds itself.
void expectShape(const Tensor& tensor, std::int64_t bins, const char* what) {
  if (tensor.shape != Shape{1, kWindowFrames, bins})
    throw std::invalid_argument(std::string("the model's ") + what + " have shape " +
                                shapeText(tensor.shape));
}

void appendFrames(std::vector<float>& to, const Tensor& from, int bins, int firstFrame, int count) {
  const float* begin = from.floats.data() + static_cast<std::ptrdiff_t>(firstFrame) * bins;
  to.insert(to.end(), begin, begin + static_cast<std::ptrdiff_t>(count) * bins);
}

}  // namespace

double Posteriorgrams::endTime(int frame) const {
  // Frames are not evenly spaced across a window seam: frame 156 lies at sample 39,936 of its
  // window and the next window's frame 15 at 40,004, just 68 samples on. Hence the next frame's
  // own time rather than a fixed hop.
  if (frame + 1 < frames) return times[frame + 1];
  return (frames ? times.back() : 0.0) + static_cast<double>(kFrameHop) / kModelRate;
}

Result<std::shared_ptr<const PolyphonicModel>> PolyphonicModel::load(const std::filesystem::path& folder) {
  auto graph = readGraphModel(folder / kModelFile);
  if (!graph) return Error{graph.error()};
  auto interpreter = GraphInterpreter::create(std::move(graph).value());
  if (!interpreter) return Error{interpreter.error()};
  for (const char* node : {kNotesNode, kOnsetsNode, kContoursNode}) {
    const auto& nodes = interpreter->model().nodes;
    if (std::none_of(nodes.begin(), nodes.end(), [&](const GraphNode& n) { return n.name == node; }))
      return Error{std::string("the model has no output ") + node};
  }
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<const PolyphonicModel>(new PolyphonicModel(std::move(interpreter).value()));
}

Posteriorgrams PolyphonicModel::infer(std::span<const float> samples, const ModelProgress& progress) const {
  Posteriorgrams out;
  const auto total = static_cast<std::int64_t>(samples.size());
  const std::int64_t padded = total + kLeadSamples;
  // Rounded up, so a partly filled last window still runs. One second (22,050 samples) takes one
  // window and keeps 87 frames; empty audio also takes one, but keeps none.
  const std::int64_t windows = (padded + kWindowHop - 1) / kWindowHop;
  const double duration = static_cast<double>(total) / kModelRate;
  Tensor window = Tensor::zeros(DType::Float32, {1, kWindowSamples, 1});
  for (std::int64_t w = 0; w < windows; ++w) {
    if (progress) progress(static_cast<double>(w) / static_cast<double>(windows));
    // Window w covers samples [w × hop − lead, … + window) of the audio; outside it is silence.
    const std::int64_t first = w * kWindowHop - kLeadSamples;
    // The tensor is reused, so samples of the previous window must be cleared where the audio does
    // not reach.
    std::fill(window.floats.begin(), window.floats.end(), 0.0f);
    for (std::int64_t i = std::max<std::int64_t>(0, -first); i < kWindowSamples && first + i < total; ++i)
      window.floats[static_cast<std::size_t>(i)] = samples[static_cast<std::size_t>(first + i)];
    const auto outputs = interpreter_.run(window, {kNotesNode, kOnsetsNode, kContoursNode});
    expectShape(outputs[0], kModelKeys, "notes");
    expectShape(outputs[1], kModelKeys, "onsets");
    expectShape(outputs[2], kContourBins, "contours");
    int kept = 0;
    for (int f = kTrimFrames; f < kWindowFrames - kTrimFrames; ++f) {
      const double time = static_cast<double>(first + static_cast<std::int64_t>(f) * kFrameHop) / kModelRate;
      // Times rise with f, so the first frame at or past the end means the rest are too.
      if (time >= duration) break;
      out.times.push_back(time);
      ++kept;
    }
    appendFrames(out.notes, outputs[0], kModelKeys, kTrimFrames, kept);
    appendFrames(out.onsets, outputs[1], kModelKeys, kTrimFrames, kept);
    appendFrames(out.contours, outputs[2], kContourBins, kTrimFrames, kept);
    out.frames += kept;
  }
  if (progress) progress(1.0);
  return out;
}

std::filesystem::path bundledModelFolder() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  // If the link cannot be read, the current directory stands in for the executable's folder.
  const auto folder = error ? std::filesystem::current_path(error) : self.parent_path();
  return folder / "models" / "basic-pitch";
}

}  // namespace tessaly::server::ml
