// Element-wise arithmetic (binary operations broadcast as NumPy does) and
// reductions over axes, on float32 tensors.

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "server/ml/GraphOps.h"

namespace tessaly::server::ml {
namespace {

// Works on a copy of the operand, because the input may have other readers. The copy also supplies
// the result's shape. The empty check means nothing is tested when a graph is loaded.
template <class F>
OpDefinition unary(F f) {
  return {[f](const GraphNode& node, const OpInputs& inputs) {
            Tensor out = operand(node, inputs, 0);
            for (float& v : out.floats) v = f(v);
            return out;
          },
          {}};
}

// Walks every element of `shape` in row-major order, keeping one offset per
// operand (strides of 0 repeat a broadcast value).
struct BroadcastWalk {
  Shape shape;
  std::vector<std::int64_t> strideA, strideB;
};

// Shapes are aligned at their last dimension, so `to` must have at least as many dimensions as
// `from`. Taking {3, 1} to {2, 3, 4} gives {0, 1, 0}: the added dimension and the one of size 1
// repeat their values.
std::vector<std::int64_t> broadcastStrides(const Shape& from, const Shape& to) {
  std::vector<std::int64_t> strides(to.size(), 0);
  const auto own = stridesOf(from);
  const std::size_t shift = to.size() - from.size();
  for (std::size_t i = 0; i < from.size(); ++i) strides[shift + i] = from[i] == 1 ? 0 : own[i];
  return strides;
}

// Missing leading dimensions count as 1: {4, 3} with {3} gives {4, 3}, while {4, 3} with {4}
// throws, because 3 meets 4.
BroadcastWalk broadcastOf(const GraphNode& node, const Shape& a, const Shape& b) {
  BroadcastWalk walk;
  const std::size_t rank = std::max(a.size(), b.size());
  walk.shape.assign(rank, 1);
  for (std::size_t i = 0; i < rank; ++i) {
    const std::int64_t da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
    const std::int64_t db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
    if (da != db && da != 1 && db != 1)
      throw std::invalid_argument(node.op + " " + node.name + ": cannot broadcast " + shapeText(a) +
                                  " with " + shapeText(b));
    // Takes the other size when one is 1, rather than the larger, so 1 against 0 gives 0 and an
    // empty result.
    walk.shape[i] = da == 1 ? db : da;
  }
  walk.strideA = broadcastStrides(a, walk.shape);
  walk.strideB = broadcastStrides(b, walk.shape);
  return walk;
}

template <class F>
Tensor broadcastApply(const GraphNode& node, const Tensor& a, const Tensor& b, F f) {
  // Equal shapes need no offsets, so one flat loop does. Two scalars also end here.
  if (a.shape == b.shape) {
    Tensor out = a;
    for (std::size_t i = 0; i < out.floats.size(); ++i) out.floats[i] = f(a.floats[i], b.floats[i]);
    return out;
  }
  const BroadcastWalk walk = broadcastOf(node, a.shape, b.shape);
  Tensor out = Tensor::zeros(DType::Float32, walk.shape);
  if (out.size() == 0) return out;
  const std::size_t rank = walk.shape.size();
  std::vector<std::int64_t> index(rank, 0);
  std::int64_t offA = 0, offB = 0;
  for (float& value : out.floats) {
    value = f(a.floats[offA], b.floats[offB]);
    // Counts like an odometer, with the last dimension turning fastest. A dimension that reaches
    // its end takes back all it added to the offsets and carries to the one before. For shape {2,
    // 3} and an operand {3} with strides {0, 1}, the offsets run 0, 1, 2, 0, 1, 2.
    for (int d = static_cast<int>(rank) - 1; d >= 0; --d) {
      offA += walk.strideA[d];
      offB += walk.strideB[d];
      if (++index[d] < walk.shape[d]) break;
      offA -= walk.strideA[d] * walk.shape[d];
      offB -= walk.strideB[d] * walk.shape[d];
      index[d] = 0;
    }
  }
  return out;
}

template <class F>
OpDefinition binary(F f) {
  return {[f](const GraphNode& node, const OpInputs& inputs) {
            return broadcastApply(node, operand(node, inputs, 0), operand(node, inputs, 1), f);
          },
          {}};
}

// Folds the values along the axes given by input 1. `initial` must leave any value unchanged under
// combine, since every output element starts from it.
template <class F>
OpDefinition reduction(float initial, F combine) {
  return {[initial, combine](const GraphNode& node, const OpInputs& inputs) {
            const Tensor& in = operand(node, inputs, 0);
            std::vector<bool> reduced(in.shape.size(), false);
            // Negative axes count from the end, and an axis listed twice only sets its flag again.
            for (const auto axis : operand(node, inputs, 1, DType::Int32).indices())
              reduced[normaliseAxis(node, axis, in.rank())] = true;
            // kept has size 1 on reduced axes, so its rank matches the input for the walk;
            // outShape leaves those axes out.
            Shape kept, outShape;
            for (std::size_t d = 0; d < in.shape.size(); ++d) {
              kept.push_back(reduced[d] ? 1 : in.shape[d]);
              if (!reduced[d]) outShape.push_back(in.shape[d]);
            }
            Tensor out = Tensor::ofFloats(kept, std::vector<float>(elementCount(kept), initial));
            // An empty input leaves `initial` in whatever output elements exist: summing {0, 3}
            // over axis 0 gives three zeros.
            if (in.size() > 0) {
              // Reduced axes get stride 0, so values along them meet in one output element. For
              // {2, 3} reduced over axis 1, `at` runs 0, 0, 0, 1, 1, 1.
              const auto outStrides = broadcastStrides(kept, in.shape);
              std::vector<std::int64_t> index(in.shape.size(), 0);
              std::int64_t at = 0;
              for (const float value : in.floats) {
                out.floats[at] = combine(out.floats[at], value);
                for (int d = in.rank() - 1; d >= 0; --d) {
                  at += outStrides[d];
                  if (++index[d] < in.shape[d]) break;
                  at -= outStrides[d] * in.shape[d];
                  index[d] = 0;
                }
              }
            }
            // Only sizes of 1 are dropped, so the element count still fits and the data needs no
            // change.
            if (!attrBoolOr(node, "keep_dims", false)) out.shape = outShape;
            return out;
          },
          {}};
}

}  // namespace

void addMathOps(std::unordered_map<std::string, OpDefinition>& ops) {
  ops["Neg"] = unary([](float v) { return -v; });
  ops["Square"] = unary([](float v) { return v * v; });
  ops["Sqrt"] = unary([](float v) { return std::sqrt(v); });
  ops["Log"] = unary([](float v) { return std::log(v); });
  // For a large negative v, exp overflows to infinity and the quotient becomes 0, not NaN.
  ops["Sigmoid"] = unary([](float v) { return 1.0f / (1.0f + std::exp(-v)); });
  ops["Relu"] = unary([](float v) { return std::max(v, 0.0f); });
  ops["Mul"] = binary([](float a, float b) { return a * b; });
  ops["Add"] = binary([](float a, float b) { return a + b; });
  // Must follow the line that fills "Add"; operator[] would otherwise insert and copy an empty
  // definition.
  ops["AddV2"] = ops["Add"];
  ops["Sub"] = binary([](float a, float b) { return a - b; });
  ops["RealDiv"] = binary([](float a, float b) { return a / b; });
  // A zero divisor gives 0 whatever the numerator, even for 0 / 0.
  ops["DivNoNan"] = binary([](float a, float b) { return b == 0.0f ? 0.0f : a / b; });
  ops["Sum"] = reduction(0.0f, [](float acc, float v) { return acc + v; });
  // Starts at infinity so that the first ordinary value replaces it. std::min keeps acc when v is
  // NaN, so NaN values are passed over; "Max" does the same from the other end.
  ops["Min"] =
      reduction(std::numeric_limits<float>::infinity(), [](float acc, float v) { return std::min(acc, v); });
  ops["Max"] =
      reduction(-std::numeric_limits<float>::infinity(), [](float acc, float v) { return std::max(acc, v); });
}

}  // namespace tessaly::server::ml
