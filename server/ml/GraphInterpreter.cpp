/*
 * Checks a graph model once and then evaluates the nodes that the requested outputs depend on.
 * Loading resolves input names to node indices and gathers problems into one error, so that a run
 * can look up weights and kernels without checking them again. A run first orders the needed
 * nodes, then counts the readers of each value, and then executes the nodes while releasing values
 * whose count reaches zero. The counts must come from that same order, because readers that never
 * run would keep values alive.
 */
#include "server/ml/GraphInterpreter.h"

#include <optional>
#include <set>
#include <stdexcept>

#include "server/ml/GraphOps.h"

namespace tessaly::server::ml {

// emplace keeps the first entry, so if two nodes share a name, inputs and outputs resolve to the
// earlier one.
GraphInterpreter::GraphInterpreter(GraphModel model) : model_(std::move(model)) {
  for (std::size_t i = 0; i < model_.nodes.size(); ++i) nodeIndex_.emplace(model_.nodes[i].name, i);
}

Result<GraphInterpreter> GraphInterpreter::create(GraphModel model) {
  GraphInterpreter interpreter(std::move(model));
  const auto& ops = graphOps();
  // A set, so that an operation used by many nodes is named once and the list comes out sorted.
  std::set<std::string> unknown;
  std::string problems;
  int placeholders = 0;
  for (const GraphNode& node : interpreter.model_.nodes) {
    if (node.op == "Placeholder") {
      ++placeholders;
    } else if (node.op == "Const") {
      if (!interpreter.model_.weights.count(node.name))
        problems += "; constant " + node.name + " has no weight";
    } else if (const auto op = ops.find(node.op); op == ops.end()) {
      unknown.insert(node.op);
    } else if (op->second.check) {
      // A check may throw rather than return text, for example when a required attribute is
      // absent. That becomes one more problem in the list instead of escaping from create.
      try {
        if (const std::string problem = op->second.check(node); !problem.empty())
          problems += "; " + node.op + " " + node.name + " uses " + problem;
      } catch (const std::exception& e) {
        problems += std::string("; ") + e.what();
      }
    }
    // Added for every node, even a faulty one, so that inputIndices_ stays parallel to the model's
    // nodes.
    auto& indices = interpreter.inputIndices_.emplace_back();
    for (const std::string& input : node.inputs) {
      const auto found = interpreter.nodeIndex_.find(input);
      if (found == interpreter.nodeIndex_.end())
        problems += "; " + node.name + " reads " + input + ", which is not in the graph";
      else
        indices.push_back(found->second);
    }
  }
  // Unknown operations are reported alone, ahead of the other problems found.
  if (!unknown.empty()) {
    std::string names;
    for (const auto& name : unknown) names += (names.empty() ? "" : ", ") + name;
    return Error{"the model uses operations this interpreter does not run: " + names};
  }
  if (placeholders != 1) problems += "; the model has " + std::to_string(placeholders) + " inputs, not one";
  // Each problem was added with a leading "; ", and substr(2) drops the first of these.
  if (!problems.empty()) return Error{"the model cannot be run: " + problems.substr(2)};
  return interpreter;
}

// Appends a node only after its inputs are done: if C reads A and B, the order is A, B, C. The
// explicit stack keeps a deep graph from exhausting the call stack.
std::vector<std::size_t> GraphInterpreter::executionOrder(const std::vector<std::size_t>& outputs) const {
  enum class Mark { None, Visiting, Done };
  std::vector<Mark> marks(model_.nodes.size(), Mark::None);
  std::vector<std::size_t> order;
  // Depth-first with an explicit stack: (node, next input to visit).
  std::vector<std::pair<std::size_t, std::size_t>> stack;
  for (const std::size_t output : outputs) {
    if (marks[output] == Mark::Done) continue;
    stack.emplace_back(output, 0);
    marks[output] = Mark::Visiting;
    while (!stack.empty()) {
      // These are references into the stack, so next++ is remembered when the node comes back to
      // the top. They dangle after an emplace_back or pop_back and must not be used past either.
      auto& [node, next] = stack.back();
      if (next < inputIndices_[node].size()) {
        const std::size_t input = inputIndices_[node][next++];
        // Visiting means the input is still on the stack, so it depends on the node now reading
        // it. An input shared by two branches is Done by the second visit and passes.
        if (marks[input] == Mark::Visiting)
          throw std::invalid_argument("the graph has a cycle through " + model_.nodes[input].name);
        if (marks[input] == Mark::None) {
          marks[input] = Mark::Visiting;
          stack.emplace_back(input, 0);
        }
        continue;
      }
      marks[node] = Mark::Done;
      order.push_back(node);
      stack.pop_back();
    }
  }
  return order;
}

std::vector<Tensor> GraphInterpreter::run(const Tensor& input,
                                          const std::vector<std::string>& outputs) const {
  std::vector<std::size_t> outputIndices;
  for (const std::string& name : outputs) {
    const auto found = nodeIndex_.find(name);
    if (found == nodeIndex_.end()) throw std::invalid_argument("the graph has no node " + name);
    outputIndices.push_back(found->second);
  }
  const std::vector<std::size_t> order = executionOrder(outputIndices);
  // How many readers each value still has; outputs are never freed.
  std::vector<int> readers(model_.nodes.size(), 0);
  for (const std::size_t node : order)
    for (const std::size_t in : inputIndices_[node]) ++readers[in];
  // This extra count has no matching decrement, which is what keeps a requested value alive to the
  // end.
  for (const std::size_t output : outputIndices) readers[output] += 1;

  // Holds only computed tensors, while values also points to the caller's input and the model's
  // weights. It is never resized, so pointers into it stay valid.
  std::vector<std::optional<Tensor>> owned(model_.nodes.size());
  std::vector<const Tensor*> values(model_.nodes.size(), nullptr);
  const auto& ops = graphOps();
  for (const std::size_t index : order) {
    const GraphNode& node = model_.nodes[index];
    if (node.op == "Placeholder") {
      values[index] = &input;
    } else if (node.op == "Const") {
      values[index] = &model_.weights.at(node.name);
    } else {
      OpInputs operands;
      for (const std::size_t in : inputIndices_[index]) operands.push_back(values[in]);
      owned[index] = ops.at(node.op).run(node, operands);
      values[index] = &*owned[index];
      // Decrements once per input slot, matching the count above: a node that multiplies a value
      // by itself counted it twice and releases it twice. Inputs and weights have no owned tensor
      // and are left alone.
      for (const std::size_t in : inputIndices_[index])
        if (--readers[in] == 0 && owned[in]) {
          owned[in].reset();
          values[in] = nullptr;
        }
    }
  }
  std::vector<Tensor> results;
  // Copied rather than moved, since an output may be a weight or the input itself, or be requested
  // twice.
  for (const std::size_t output : outputIndices) results.push_back(*values[output]);
  return results;
}

}  // namespace tessaly::server::ml
