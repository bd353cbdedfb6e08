/*
 * Joins the kernel registries into one lookup table and supplies the argument checks that kernels
 * share. The checks throw with the node's operation and name, so a failure during a run can be
 * traced to its place in the graph.
 */
#include "server/ml/GraphOps.h"

#include <stdexcept>

namespace tessaly::server::ml {

const std::unordered_map<std::string, OpDefinition>& graphOps() {
  // Built on the first call; the language makes concurrent first calls wait for it. The table is
  // const from then on, so threads can read it without a lock.
  static const auto ops = [] {
    std::unordered_map<std::string, OpDefinition> all;
    addArrayOps(all);
    addMathOps(all);
    addConvolutionOps(all);
    return all;
  }();
  return ops;
}

const Tensor& operand(const GraphNode& node, const OpInputs& inputs, std::size_t index, DType dtype) {
  if (index >= inputs.size() || !inputs[index])
    throw std::invalid_argument(node.op + " " + node.name + " lacks input " + std::to_string(index));
  if (inputs[index]->dtype != dtype)
    throw std::invalid_argument(node.op + " " + node.name + ": input " + std::to_string(index) + " must be " +
                                (dtype == DType::Float32 ? "float32" : "int32"));
  return *inputs[index];
}

int normaliseAxis(const GraphNode& node, std::int64_t axis, int rank) {
  // For rank 4, -1 becomes 3 and 4 is refused. A scalar has rank 0, so no axis is valid for it.
  if (axis < -rank || axis >= rank)
    throw std::invalid_argument(node.op + " " + node.name + ": axis " + std::to_string(axis) +
                                " out of range");
  return static_cast<int>(axis < 0 ? axis + rank : axis);
}

}  // namespace tessaly::server::ml
