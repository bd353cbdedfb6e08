/*
 * Shape arithmetic and the factories for tensors. ofFloats and ofInts refuse data whose length
 * differs from the product of the dimensions, and zeros goes through them, so a tensor built here
 * starts out with matching shape and data.
 */
#include "server/ml/Tensor.h"

#include <stdexcept>

namespace tessaly::server::ml {

std::int64_t elementCount(const Shape& shape) {
  // Starting at 1 makes an empty shape a scalar with one element; a zero dimension makes the count
  // 0.
  std::int64_t count = 1;
  for (const std::int64_t dim : shape) count *= dim;
  return count;
}

std::string shapeText(const Shape& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

std::vector<std::int64_t> stridesOf(const Shape& shape) {
  std::vector<std::int64_t> strides(shape.size(), 1);
  // Built from the last dimension back: {1, 172, 88} gives {15136, 88, 1}. The signed index lets
  // ranks 0 and 1 skip the loop.
  for (int i = static_cast<int>(shape.size()) - 2; i >= 0; --i) strides[i] = strides[i + 1] * shape[i + 1];
  return strides;
}

Tensor Tensor::ofFloats(Shape shape, std::vector<float> data) {
  if (elementCount(shape) != static_cast<std::int64_t>(data.size()))
    throw std::invalid_argument("tensor data does not fill shape " + shapeText(shape));
  Tensor tensor;
  tensor.dtype = DType::Float32;
  tensor.shape = std::move(shape);
  tensor.floats = std::move(data);
  return tensor;
}

Tensor Tensor::ofInts(Shape shape, std::vector<std::int32_t> data) {
  if (elementCount(shape) != static_cast<std::int64_t>(data.size()))
    throw std::invalid_argument("tensor data does not fill shape " + shapeText(shape));
  Tensor tensor;
  tensor.dtype = DType::Int32;
  tensor.shape = std::move(shape);
  tensor.ints = std::move(data);
  return tensor;
}

Tensor Tensor::zeros(DType dtype, Shape shape) {
  const auto count = static_cast<std::size_t>(elementCount(shape));
  return dtype == DType::Float32 ? ofFloats(std::move(shape), std::vector<float>(count))
                                 : ofInts(std::move(shape), std::vector<std::int32_t>(count));
}

std::vector<std::int64_t> Tensor::indices() const {
  // A float tensor keeps `ints` empty, so without this check it would pass for an empty index
  // list.
  if (dtype != DType::Int32) throw std::invalid_argument("an index operand must be int32");
  return {ints.begin(), ints.end()};
}

}  // namespace tessaly::server::ml
