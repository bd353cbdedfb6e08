#pragma once
// The dense tensors of the graph interpreter (GraphInterpreter.h): float32
// activations and weights, int32 shapes and indices. Row-major; images are
// NHWC. A tensor owns its data; plain value type, any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace tessaly::server::ml {

enum class DType { Float32, Int32 };

using Shape = std::vector<std::int64_t>;

std::int64_t elementCount(const Shape& shape);
// "[1, 172, 88]".
std::string shapeText(const Shape& shape);
// Row-major strides of `shape`, in elements.
std::vector<std::int64_t> stridesOf(const Shape& shape);

struct Tensor {
  DType dtype = DType::Float32;
  Shape shape;
  std::vector<float> floats;       // the data when dtype is Float32
  std::vector<std::int32_t> ints;  // the data when dtype is Int32

  static Tensor ofFloats(Shape shape, std::vector<float> data);
  static Tensor ofInts(Shape shape, std::vector<std::int32_t> data);
  // Zeros of `shape`.
  static Tensor zeros(DType dtype, Shape shape);

  std::int64_t size() const { return elementCount(shape); }
  int rank() const { return static_cast<int>(shape.size()); }
  // The values of an int32 tensor widened (shape operands, axes, paddings).
  std::vector<std::int64_t> indices() const;
};

}  // namespace tessaly::server::ml
