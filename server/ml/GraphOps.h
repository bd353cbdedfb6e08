#pragma once
// The operations the graph interpreter runs, by TensorFlow op name. Each
// kernel takes its node (for attributes) and its input tensors and returns
// its output; a kernel throws std::invalid_argument, naming the node, on
// operands it cannot handle. Pure, any thread.

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/ml/GraphModel.h"
#include "server/ml/Tensor.h"

namespace tessaly::server::ml {

using OpInputs = std::vector<const Tensor*>;
using OpKernel = std::function<Tensor(const GraphNode&, const OpInputs&)>;
// What is wrong with a node's attributes before anything runs ("" when nothing).
using OpCheck = std::function<std::string(const GraphNode&)>;

struct OpDefinition {
  OpKernel run;
  OpCheck check;  // may be empty
};

// Every operation the interpreter knows, "Placeholder" and "Const" aside.
const std::unordered_map<std::string, OpDefinition>& graphOps();

// Registries of the kernel files, gathered by graphOps().
void addArrayOps(std::unordered_map<std::string, OpDefinition>& ops);
void addMathOps(std::unordered_map<std::string, OpDefinition>& ops);
void addConvolutionOps(std::unordered_map<std::string, OpDefinition>& ops);

// The node's input `index`, refusing a missing one or one of another dtype.
const Tensor& operand(const GraphNode& node, const OpInputs& inputs, std::size_t index,
                      DType dtype = DType::Float32);
// An axis in [-rank, rank) made non-negative.
int normaliseAxis(const GraphNode& node, std::int64_t axis, int rank);

}  // namespace tessaly::server::ml
