// Operations that move values without computing new ones: shapes,
// reshapes, transposes, slices, paddings, stacking and concatenation. They
// work on float32 and int32 tensors alike.

#include <stdexcept>

#include "server/ml/GraphOps.h"

namespace tessaly::server::ml {
namespace {

// Carries out graph operations that rearrange tensor values. Transposes, slices and paddings
// describe their output as one AxisWalk per axis and leave the copying to remap; reshaping,
// expanding and squeezing copy the tensor and replace its shape; ConcatV2 and Pack share one
// block-wise join. Where values are copied one by one or in blocks, a generic lambda runs for the
// tensor's element type and dataOf picks the matching storage. Nodes that break a rule checked
// here are refused with an exception naming the operation and the node. addArrayOps enters
// everything in the operation table.
template <class T>
const std::vector<T>& dataOf(const Tensor& tensor) {
  if constexpr (std::is_same_v<T, float>)
    return tensor.floats;
  else
    return tensor.ints;
}
template <class T>
std::vector<T>& dataOf(Tensor& tensor) {
  if constexpr (std::is_same_v<T, float>)
    return tensor.floats;
  else
    return tensor.ints;
}

// Returns an input of either dtype, for operations that only move values; a null entry counts as
// missing just like an index past the end.
const Tensor& anyOperand(const GraphNode& node, const OpInputs& inputs, std::size_t index) {
  if (index >= inputs.size() || !inputs[index])
    throw std::invalid_argument(node.op + " " + node.name + " lacks input " + std::to_string(index));
  return *inputs[index];
}

[[noreturn]] void refuse(const GraphNode& node, const std::string& why) {
  throw std::invalid_argument(node.op + " " + node.name + ": " + why);
}

// One output axis of a remapping: the input stride it walks and, per output
// position, the input position (-1 for a zero).
struct AxisWalk {
  std::int64_t stride = 0;
  std::vector<std::int64_t> positions;
};

// Keeps an axis whole: size 3 gives positions 0, 1, 2.
AxisWalk fullWalk(std::int64_t stride, std::int64_t size) {
  AxisWalk walk{stride, {}};
  for (std::int64_t p = 0; p < size; ++p) walk.positions.push_back(p);
  return walk;
}

// Fills the output in row-major order by recursing one axis at a time. next runs on across the
// whole recursion, so an instance serves one walk from axis 0, and offsets must not be empty.
template <class T>
struct Remapper {
  const std::vector<T>& in;
  std::vector<T>& out;
  const std::vector<std::vector<std::int64_t>>& offsets;  // per axis; -1: zero
  std::size_t next = 0;

  void walk(std::size_t axis, std::int64_t base, bool zero) {
    const bool last = axis + 1 == offsets.size();
    for (const std::int64_t offset : offsets[axis]) {
      // A zero on an outer axis makes everything below it zero; base no longer matters there and
      // the input is not read.
      const bool isZero = zero || offset < 0;
      if (last)
        out[next++] = isZero ? T{} : in[static_cast<std::size_t>(base + offset)];
      else
        walk(axis + 1, isZero ? base : base + offset, isZero);
    }
  }
};

// Output element (i0, i1, …) = input[base + Σ positions_k[i_k] × stride_k].
Tensor remap(const Tensor& in, std::int64_t base, const std::vector<AxisWalk>& axes) {
  Shape shape;
  std::vector<std::vector<std::int64_t>> offsets;
  for (const auto& axis : axes) {
    shape.push_back(static_cast<std::int64_t>(axis.positions.size()));
    auto& row = offsets.emplace_back();
    // The -1 mark is set instead of multiplied, so it stays apart from real offsets whatever the
    // stride.
    for (const auto p : axis.positions) row.push_back(p < 0 ? -1 : p * axis.stride);
  }
  Tensor out = Tensor::zeros(in.dtype, shape);
  auto run = [&](auto tag) {
    using T = decltype(tag);
    // With no axes left the output is a scalar, as when a slice picks one element of a vector;
    // base alone finds it.
    if (axes.empty()) {
      dataOf<T>(out)[0] = dataOf<T>(in)[static_cast<std::size_t>(base)];
      return;
    }
    if (out.size() == 0) return;
    Remapper<T>{dataOf<T>(in), dataOf<T>(out), offsets}.walk(0, base, false);
  };
  if (in.dtype == DType::Float32)
    run(float{});
  else
    run(std::int32_t{});
  return out;
}

// Copies the values in their old order, so the new shape must have the same number of elements.
Tensor withShape(const Tensor& in, Shape shape) {
  Tensor out = in;
  out.shape = std::move(shape);
  return out;
}

Tensor shapeOp(const GraphNode& node, const OpInputs& inputs) {
  const Tensor& in = anyOperand(node, inputs, 0);
  std::vector<std::int32_t> dims(in.shape.begin(), in.shape.end());
  // The result is a vector with one entry per input axis: shape [2, 3] gives the values 2, 3.
  return Tensor::ofInts({in.rank()}, std::move(dims));
}

Tensor reshapeOp(const GraphNode& node, const OpInputs& inputs) {
  const Tensor& in = anyOperand(node, inputs, 0);
  Shape shape = operand(node, inputs, 1, DType::Int32).indices();
  std::int64_t known = 1;
  int unknown = -1;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == -1) {
      if (unknown >= 0) refuse(node, "more than one -1 in the new shape");
      unknown = static_cast<int>(i);
    } else {
      known *= shape[i];
    }
  }
  // The open axis takes what the others leave: 12 elements into [3, -1] give [3, 4]. Division
  // rounds down, so 7 elements into [2, -1] give [2, 3], which the count check below refuses.
  if (unknown >= 0 && known > 0) shape[unknown] = in.size() / known;
  if (elementCount(shape) != in.size())
    refuse(node, "cannot reshape " + shapeText(in.shape) + " to " + shapeText(shape));
  return withShape(in, shape);
}

Tensor expandDimsOp(const GraphNode& node, const OpInputs& inputs) {
  const Tensor& in = anyOperand(node, inputs, 0);
  const auto dim = operand(node, inputs, 1, DType::Int32).indices();
  if (dim.size() != 1) refuse(node, "the axis must be one value");
  // Resolved against rank + 1, since the new axis may also go after the last one.
  const int axis = normaliseAxis(node, dim[0], in.rank() + 1);
  Shape shape = in.shape;
  shape.insert(shape.begin() + axis, 1);
  return withShape(in, shape);
}

Tensor squeezeOp(const GraphNode& node, const OpInputs& inputs) {
  const Tensor& in = anyOperand(node, inputs, 0);
  std::vector<bool> drop(in.shape.size(), false);
  const auto dims = attrInts(node, "squeeze_dims");
  for (const auto dim : dims) {
    const int axis = normaliseAxis(node, dim, in.rank());
    if (in.shape[axis] != 1) refuse(node, "cannot squeeze an axis of size " + std::to_string(in.shape[axis]));
    drop[axis] = true;
  }
  Shape shape;
  // Without "squeeze_dims" every axis of size 1 goes; with it only the listed ones do, so [1, 3,
  // 1] becomes [3], or [3, 1] when just axis 0 is listed.
  for (std::size_t i = 0; i < in.shape.size(); ++i)
    if (!(dims.empty() ? in.shape[i] == 1 : drop[i])) shape.push_back(in.shape[i]);
  return withShape(in, shape);
}

Tensor transposeOp(const GraphNode& node, const OpInputs& inputs) {
  const Tensor& in = anyOperand(node, inputs, 0);
  const auto perm = operand(node, inputs, 1, DType::Int32).indices();
  if (static_cast<int>(perm.size()) != in.rank()) refuse(node, "the permutation does not match the rank");
  const auto strides = stridesOf(in.shape);
  std::vector<AxisWalk> axes;
  std::vector<bool> used(perm.size(), false);
  for (const auto p : perm) {
    const int axis = normaliseAxis(node, p, in.rank());
    if (used[axis]) refuse(node, "the permutation repeats an axis");
    used[axis] = true;
    // Output axis k walks input axis perm[k] with that axis's own stride. For shape [2, 3] and
    // permutation [1, 0] the strides 3, 1 become 1, 3, so the input is read in the order 0, 3, 1,
    // 4, 2, 5.
    axes.push_back(fullWalk(strides[axis], in.shape[axis]));
  }
  return remap(in, 0, axes);
}

bool bit(std::int64_t mask, std::size_t i) {
  return (mask >> i) & 1;
}

// Builds the walks from the slice entries, while picked indices go into base. The entry number i
// and the input axis are counted apart, because a new axis uses up an entry but no input axis; the
// mask bits belong to entries.
Tensor stridedSliceOp(const GraphNode& node, const OpInputs& inputs) {
  const Tensor& in = anyOperand(node, inputs, 0);
  const auto begin = operand(node, inputs, 1, DType::Int32).indices();
  const auto end = operand(node, inputs, 2, DType::Int32).indices();
  const auto step = operand(node, inputs, 3, DType::Int32).indices();
  if (begin.size() != end.size() || begin.size() != step.size())
    refuse(node, "begin, end and strides differ in length");
  const auto beginMask = attrIntOr(node, "begin_mask", 0), endMask = attrIntOr(node, "end_mask", 0);
  const auto newAxisMask = attrIntOr(node, "new_axis_mask", 0),
             shrinkMask = attrIntOr(node, "shrink_axis_mask", 0);
  if (attrIntOr(node, "ellipsis_mask", 0) != 0) refuse(node, "an ellipsis in a slice is not supported");
  const auto strides = stridesOf(in.shape);
  std::vector<AxisWalk> axes;
  std::int64_t base = 0;
  int axis = 0;
  for (std::size_t i = 0; i < begin.size(); ++i) {
    if (bit(newAxisMask, i)) {
      // A new axis has size 1 and adds nothing to the offset. This bit is tested first, so it wins
      // over the shrink bit.
      axes.push_back({0, {0}});
      continue;
    }
    if (axis >= in.rank()) refuse(node, "the slice has more axes than its input");
    const std::int64_t dim = in.shape[axis], s = step[i];
    if (s == 0) refuse(node, "a slice step of 0");
    if (bit(shrinkMask, i)) {
      const std::int64_t at = begin[i] < 0 ? begin[i] + dim : begin[i];
      if (at < 0 || at >= dim) refuse(node, "a slice index out of range");
      // The axis disappears from the output: picking row 1 of a [2, 3] input adds 3 to base and
      // leaves only the column axis.
      base += at * strides[axis++];
      continue;
    }
    // Turns a begin or end into a position within the axis. A masked bound means the far edge in
    // the direction of the step. Going backwards, the end may be -1, one before the first element,
    // and a value below zero has dim added only once, before clamping.
    auto bound = [&](std::int64_t value, bool masked, bool isBegin) {
      if (masked) return isBegin ? (s > 0 ? 0 : dim - 1) : (s > 0 ? dim : std::int64_t{-1});
      if (value < 0) value += dim;
      return s > 0 ? std::clamp<std::int64_t>(value, 0, dim) : std::clamp<std::int64_t>(value, -1, dim - 1);
    };
    const std::int64_t from = bound(begin[i], bit(beginMask, i), true);
    const std::int64_t to = bound(end[i], bit(endMask, i), false);
    AxisWalk walk{strides[axis], {}};
    // The end is exclusive in both directions. For size 5, begin 1, end -1 and step 2 give 1, 3;
    // with both bounds masked, step -1 gives 4, 3, 2, 1, 0. Bounds that do not meet the step give
    // an empty axis.
    for (std::int64_t p = from; s > 0 ? p < to : p > to; p += s) walk.positions.push_back(p);
    axes.push_back(std::move(walk));
    ++axis;
  }
  // Axes the slice does not mention are kept whole.
  for (; axis < in.rank(); ++axis) axes.push_back(fullWalk(strides[axis], in.shape[axis]));
  return remap(in, base, axes);
}

enum class PadMode { Zero, Reflect, Symmetric };

Tensor padWith(const GraphNode& node, const OpInputs& inputs, PadMode mode) {
  const Tensor& in = anyOperand(node, inputs, 0);
  const auto paddings = operand(node, inputs, 1, DType::Int32).indices();
  if (static_cast<int>(paddings.size()) != 2 * in.rank()) refuse(node, "paddings do not match the rank");
  const auto strides = stridesOf(in.shape);
  std::vector<AxisWalk> axes;
  for (int axis = 0; axis < in.rank(); ++axis) {
    // Paddings come flattened as before, after pairs, one pair per axis.
    const std::int64_t before = paddings[2 * axis], after = paddings[2 * axis + 1], dim = in.shape[axis];
    if (before < 0 || after < 0) refuse(node, "negative padding");
    // One mirrored copy is all the axis can supply. Reflecting leaves out the edge element, so its
    // limit is one lower: size 4 allows 3 when reflecting, 4 when symmetric.
    if (mode != PadMode::Zero &&
        (before > dim - (mode == PadMode::Reflect) || after > dim - (mode == PadMode::Reflect)))
      refuse(node, "mirror padding wider than the axis");
    AxisWalk walk{strides[axis], {}};
    for (std::int64_t p = -before; p < dim + after; ++p) {
      std::int64_t from = p;
      // Outside the axis the position is mirrored back into it. For size 4, positions -2, -1 and
      // 4, 5 read 2, 1 and 2, 1 when reflecting, and 1, 0 and 3, 2 when symmetric. Zero padding
      // uses the -1 that remap writes as zero.
      if (p < 0 || p >= dim) {
        if (mode == PadMode::Zero)
          from = -1;
        else if (mode == PadMode::Reflect)
          from = p < 0 ? -p : 2 * (dim - 1) - p;
        else
          from = p < 0 ? -p - 1 : 2 * dim - 1 - p;
      }
      walk.positions.push_back(from);
    }
    axes.push_back(std::move(walk));
  }
  return remap(in, 0, axes);
}

PadMode mirrorMode(const GraphNode& node) {
  const std::string mode = attrStringOr(node, "mode", "REFLECT");
  if (mode == "REFLECT") return PadMode::Reflect;
  if (mode == "SYMMETRIC") return PadMode::Symmetric;
  refuse(node, "unknown mirror mode " + mode);
}

// Joins `parts` (equal but for `axis`) along `axis`.
Tensor concatenate(const GraphNode& node, const std::vector<const Tensor*>& parts, int axis) {
  const Tensor& first = *parts.front();
  Shape shape = first.shape;
  // Starts at zero and adds up the parts, the first included.
  shape[axis] = 0;
  for (const Tensor* part : parts) {
    if (part->rank() != first.rank() || part->dtype != first.dtype)
      refuse(node, "parts differ in rank or dtype");
    for (int d = 0; d < first.rank(); ++d)
      if (d != axis && part->shape[d] != first.shape[d])
        refuse(node, "cannot join " + shapeText(first.shape) + " and " + shapeText(part->shape));
    shape[axis] += part->shape[axis];
  }
  // The number of runs to interleave: the product of the sizes before the axis, which all parts
  // share.
  std::int64_t outer = 1;
  for (int d = 0; d < axis; ++d) outer *= shape[d];
  Tensor out = Tensor::zeros(first.dtype, shape);
  auto run = [&](auto tag) {
    using T = decltype(tag);
    auto* to = dataOf<T>(out).data();
    for (std::int64_t o = 0; o < outer; ++o)
      for (const Tensor* part : parts) {
        // What one part gives per run. Joining [2, 3] and [2, 1] along axis 1 has two runs, each
        // taking 3 values from the first part and then 1 from the second.
        const std::int64_t block = part->size() / std::max<std::int64_t>(outer, 1);
        const auto* from = dataOf<T>(*part).data() + o * block;
        to = std::copy(from, from + block, to);
      }
  };
  if (first.dtype == DType::Float32)
    run(float{});
  else
    run(std::int32_t{});
  return out;
}

Tensor concatOp(const GraphNode& node, const OpInputs& inputs) {
  if (inputs.size() < 2) refuse(node, "nothing to join");
  // The axis is the last input and the parts come before it, so at least two inputs are needed.
  const auto axisValue = operand(node, inputs, inputs.size() - 1, DType::Int32).indices();
  std::vector<const Tensor*> parts;
  for (std::size_t i = 0; i + 1 < inputs.size(); ++i) parts.push_back(&anyOperand(node, inputs, i));
  return concatenate(node, parts, normaliseAxis(node, axisValue.at(0), parts.front()->rank()));
}

Tensor packOp(const GraphNode& node, const OpInputs& inputs) {
  if (inputs.empty()) refuse(node, "nothing to stack");
  const Tensor& first = anyOperand(node, inputs, 0);
  // Stacking adds an axis, which may also go after the last one, hence rank + 1.
  const int axis = normaliseAxis(node, attrIntOr(node, "axis", 0), first.rank() + 1);
  std::vector<Tensor> expanded;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const Tensor& part = anyOperand(node, inputs, i);
    if (part.shape != first.shape) refuse(node, "stacked tensors differ in shape");
    Shape shape = part.shape;
    shape.insert(shape.begin() + axis, 1);
    // With a size-1 axis inserted, stacking becomes a join: two tensors of shape [3] on axis 0
    // become [1, 3] each and give [2, 3].
    expanded.push_back(withShape(part, shape));
  }
  std::vector<const Tensor*> parts;
  // Pointers are taken only once expanded is complete, as a growing vector would move its
  // elements.
  for (const auto& part : expanded) parts.push_back(&part);
  return concatenate(node, parts, axis);
}

}  // namespace

// Adds to the table, replacing entries of the same name. The second member of an entry names what
// the node asks for that is unsupported, or gives empty text; it reads attributes alone, so it
// needs no inputs. Operations without such a limit leave it empty.
void addArrayOps(std::unordered_map<std::string, OpDefinition>& ops) {
  ops["Identity"] = {
      [](const GraphNode& node, const OpInputs& inputs) { return anyOperand(node, inputs, 0); }, {}};
  ops["Shape"] = {shapeOp, {}};
  ops["Reshape"] = {reshapeOp, {}};
  ops["ExpandDims"] = {expandDimsOp, {}};
  ops["Squeeze"] = {squeezeOp, {}};
  ops["Transpose"] = {transposeOp, {}};
  ops["StridedSlice"] = {stridedSliceOp, [](const GraphNode& node) {
                           return attrIntOr(node, "ellipsis_mask", 0) ? "an ellipsis in a slice" : "";
                         }};
  ops["Pad"] = {
      [](const GraphNode& node, const OpInputs& inputs) { return padWith(node, inputs, PadMode::Zero); }, {}};
  ops["MirrorPad"] = {
      [](const GraphNode& node, const OpInputs& inputs) { return padWith(node, inputs, mirrorMode(node)); },
      [](const GraphNode& node) {
        const std::string mode = attrStringOr(node, "mode", "REFLECT");
        return mode == "REFLECT" || mode == "SYMMETRIC" ? std::string() : "mirror mode " + mode;
      }};
  ops["ConcatV2"] = {concatOp, {}};
  ops["Pack"] = {packOp, {}};
}

}  // namespace tessaly::server::ml
