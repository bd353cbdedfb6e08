// 2-D convolution (NHWC input, HWIO filter) as im2col and one matrix
// product per block of output rows, the product done by BLAS. The fused
// form adds a bias and a ReLU after it.

#include <cblas.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "server/ml/GraphOps.h"

namespace tessaly::server::ml {
namespace {

// The single-threaded OpenBLAS is not built to be entered from several
// threads at once (its buffer pool has no lock), and analysis jobs run side
// by side: products take turns.
std::mutex blasTurn;

// Scratch for the unfolded input stays below this many floats (8 MB).
constexpr std::int64_t kMaxUnfoldedFloats = 2 << 20;

// Worked out once per call by geometryOf and then only read. No bottom or right padding is kept,
// because unfold finds positions past those edges by comparing with height and width.
struct ConvGeometry {
  std::int64_t batch = 0, height = 0, width = 0, channels = 0;
  std::int64_t kernelH = 0, kernelW = 0, outChannels = 0;
  std::int64_t strideH = 1, strideW = 1;
  std::int64_t outH = 0, outW = 0, padTop = 0, padLeft = 0;
};

// Runs as the check when a graph is loaded and again from geometryOf before each convolution. The
// result is a fragment that the caller builds into its own message; an empty one means the node is
// accepted.
std::string convProblem(const GraphNode& node) {
  if (attrStringOr(node, "data_format", "NHWC") != "NHWC") return "a data format other than NHWC";
  const std::string padding = attrStringOr(node, "padding", "VALID");
  if (padding != "VALID" && padding != "SAME") return "padding " + padding;
  // attrInts throws on an absent attribute, so absence is turned into an empty list, which passes.
  for (const auto d :
       node.attr.contains("dilations") ? attrInts(node, "dilations") : std::vector<std::int64_t>{})
    if (d != 1) return "dilated convolution";
  const auto strides = attrInts(node, "strides");
  // Strides follow the NHWC order, so only the middle two may differ from 1. geometryOf indexes
  // entries 1 and 2 without checking the length again.
  if (strides.size() != 4 || strides[0] != 1 || strides[3] != 1) return "strides across batch or channels";
  for (const std::string& fused : attrStrings(node, "fused_ops"))
    if (fused != "BiasAdd" && fused != "Relu") return "fused operation " + fused;
  return {};
}

std::int64_t outputSize(std::int64_t in, std::int64_t kernel, std::int64_t stride, bool same,
                        std::int64_t& padBefore) {
  // SAME makes the output ceil(in / stride) long, and an odd amount of padding puts its extra zero
  // at the end. With kernel 3 and stride 2, in = 5 gives out = 3, total padding 2 and padBefore 1;
  // in = 6 also gives 3, but total padding 1 and padBefore 0.
  if (same) {
    const std::int64_t out = (in + stride - 1) / stride;
    padBefore = std::max<std::int64_t>((out - 1) * stride + kernel - in, 0) / 2;
    return out;
  }
  padBefore = 0;
  // Only whole windows count: in = 7, kernel 3, stride 2 gives 4 / 2 + 1 = 3. An input smaller
  // than the kernel gives 0, which convolve turns into an empty result.
  return in >= kernel ? (in - kernel) / stride + 1 : 0;
}

ConvGeometry geometryOf(const GraphNode& node, const Tensor& input, const Tensor& filter) {
  if (const std::string problem = convProblem(node); !problem.empty())
    throw std::invalid_argument(node.op + " " + node.name + ": " + problem + " is not supported");
  // The filter's input channels must equal all of the image's channels, so a grouped convolution
  // is refused here. The later pointer arithmetic relies on this match.
  if (input.rank() != 4 || filter.rank() != 4 || filter.shape[2] != input.shape[3])
    throw std::invalid_argument(node.op + " " + node.name + ": input " + shapeText(input.shape) +
                                " does not fit filter " + shapeText(filter.shape));
  ConvGeometry g;
  g.batch = input.shape[0];
  g.height = input.shape[1];
  g.width = input.shape[2];
  g.channels = input.shape[3];
  g.kernelH = filter.shape[0];
  g.kernelW = filter.shape[1];
  g.outChannels = filter.shape[3];
  const auto strides = attrInts(node, "strides");
  g.strideH = strides[1];
  g.strideW = strides[2];
  const bool same = attrStringOr(node, "padding", "VALID") == "SAME";
  g.outH = outputSize(g.height, g.kernelH, g.strideH, same, g.padTop);
  g.outW = outputSize(g.width, g.kernelW, g.strideW, same, g.padLeft);
  return g;
}

// Rows [firstRow, lastRow) of image `n` unfolded: one row per output pixel,
// holding its receptive field in (kh, kw, c) order, zeros outside the image.
void unfold(const ConvGeometry& g, const float* image, std::int64_t firstRow, std::int64_t lastRow,
            float* rows) {
  const std::int64_t span = g.kernelW * g.channels;
  for (std::int64_t oh = firstRow; oh < lastRow; ++oh)
    for (std::int64_t ow = 0; ow < g.outW; ++ow)
      for (std::int64_t kh = 0; kh < g.kernelH; ++kh) {
        // Negative above the image: with padTop 1, output row 0 and kernel row 0 read image row
        // -1, which is filled with zeros.
        const std::int64_t ih = oh * g.strideH - g.padTop + kh;
        float* to = rows;
        // Advanced before any of the early continues, so each kernel row takes exactly one span
        // whichever branch fills it.
        rows += span;
        if (ih < 0 || ih >= g.height) {
          std::fill(to, to + span, 0.0f);
          continue;
        }
        const std::int64_t iw0 = ow * g.strideW - g.padLeft;
        const float* line = image + ih * g.width * g.channels;
        if (iw0 >= 0 && iw0 + g.kernelW <= g.width) {  // the common case: all inside
          std::copy(line + iw0 * g.channels, line + (iw0 + g.kernelW) * g.channels, to);
          continue;
        }
        for (std::int64_t kw = 0; kw < g.kernelW; ++kw, to += g.channels) {
          const std::int64_t iw = iw0 + kw;
          if (iw < 0 || iw >= g.width)
            std::fill(to, to + g.channels, 0.0f);
          else
            std::copy(line + iw * g.channels, line + (iw + 1) * g.channels, to);
        }
      }
}

Tensor convolve(const GraphNode& node, const Tensor& input, const Tensor& filter) {
  const ConvGeometry g = geometryOf(node, input, filter);
  Tensor out = Tensor::zeros(DType::Float32, {g.batch, g.outH, g.outW, g.outChannels});
  // Must come before the block size is computed, since outW may be 0 and is a divisor there.
  if (out.size() == 0) return out;
  const std::int64_t depth = g.kernelH * g.kernelW * g.channels;
  // With outW = 100 and depth = 3 * 3 * 32 = 288, one output row needs 28800 floats, so a block
  // takes 72 rows. The lower bound of 1 keeps the loop advancing when a single row is over the
  // limit.
  const std::int64_t rowsPerBlock = std::max<std::int64_t>(1, kMaxUnfoldedFloats / (g.outW * depth));
  // Sized for the largest block and reused for all images; a shorter last block uses only the
  // front of it.
  std::vector<float> unfolded(static_cast<std::size_t>(std::min(rowsPerBlock, g.outH) * g.outW * depth));
  for (std::int64_t n = 0; n < g.batch; ++n) {
    const float* image = input.floats.data() + n * g.height * g.width * g.channels;
    for (std::int64_t first = 0; first < g.outH; first += rowsPerBlock) {
      const std::int64_t last = std::min(first + rowsPerBlock, g.outH);
      unfold(g, image, first, last, unfolded.data());
      const auto pixels = static_cast<blasint>((last - first) * g.outW);
      float* result = out.floats.data() + ((n * g.outH + first) * g.outW) * g.outChannels;
      // Taken per block and after unfold, so other threads can unfold during a product and get
      // their turn between blocks.
      const std::lock_guard turn(blasTurn);
      // A (pixels x depth) matrix times a (depth x outChannels) one. The HWIO filter already has
      // that second layout in memory, as its rows run in the same (kh, kw, c) order that unfold
      // writes. The beta of 0 overwrites the result instead of adding to it.
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, pixels, static_cast<blasint>(g.outChannels),
                  static_cast<blasint>(depth), 1.0f, unfolded.data(), static_cast<blasint>(depth),
                  filter.floats.data(), static_cast<blasint>(g.outChannels), 0.0f, result,
                  static_cast<blasint>(g.outChannels));
    }
  }
  return out;
}

Tensor fusedConvolution(const GraphNode& node, const OpInputs& inputs) {
  Tensor out = convolve(node, operand(node, inputs, 0), operand(node, inputs, 1));
  const auto fused = attrStrings(node, "fused_ops");
  const std::int64_t channels = out.shape[3];
  // Steps run in the order the attribute lists them, which matters because a bias added before the
  // ReLU gives other values than one added after it.
  for (const std::string& step : fused) {
    if (step == "BiasAdd") {
      const Tensor& bias = operand(node, inputs, 2);
      if (bias.size() != channels)
        throw std::invalid_argument(node.name + ": the bias does not match the channels");
      // Channels are the innermost dimension, so i % channels picks the bias: with 3 channels,
      // element 7 gets bias 1.
      for (std::size_t i = 0; i < out.floats.size(); ++i) out.floats[i] += bias.floats[i % channels];
    } else if (step == "Relu") {
      for (float& v : out.floats) v = std::max(v, 0.0f);
    }
  }
  return out;
}

}  // namespace

void addConvolutionOps(std::unordered_map<std::string, OpDefinition>& ops) {
  ops["Conv2D"] = {[](const GraphNode& node, const OpInputs& inputs) {
                     return convolve(node, operand(node, inputs, 0), operand(node, inputs, 1));
                   },
                   convProblem};
  ops["_FusedConv2D"] = {fusedConvolution, convProblem};
}

}  // namespace tessaly::server::ml
