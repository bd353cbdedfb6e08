#pragma once
// Runs a TensorFlow.js graph model (GraphModel.h) on the CPU, one node at a
// time in dependency order, with the kernels of GraphOps.h. Intermediate
// tensors are freed as soon as their last reader has run.
//
// Thread safety: a loaded interpreter is immutable; run() may be called
// from several threads at once, each run owning its activations.

#include <string>
#include <unordered_map>
#include <vector>

#include "core/util/Result.h"
#include "server/ml/GraphModel.h"

namespace tessaly::server::ml {

class GraphInterpreter {
 public:
  // Refuses a model that uses operations or attributes this interpreter does
  // not run (naming every such operation), a constant without its weight, an
  // input naming no node, or a number of placeholders other than one.
  static Result<GraphInterpreter> create(GraphModel model);

  // The tensors of the nodes `outputs`, in that order, with `input` fed to
  // the placeholder. Throws std::invalid_argument when a node cannot take
  // its operands (an input of the wrong shape, say).
  std::vector<Tensor> run(const Tensor& input, const std::vector<std::string>& outputs) const;

  const GraphModel& model() const { return model_; }

 private:
  explicit GraphInterpreter(GraphModel model);
  // The nodes `outputs` need, each after its inputs.
  std::vector<std::size_t> executionOrder(const std::vector<std::size_t>& outputs) const;

  GraphModel model_;
  std::unordered_map<std::string, std::size_t> nodeIndex_;
  std::vector<std::vector<std::size_t>> inputIndices_;
};

}  // namespace tessaly::server::ml
