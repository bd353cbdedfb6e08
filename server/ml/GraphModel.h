#pragma once
// Reads a TensorFlow.js graph model: the topology and weight manifest of its
// model.json and the binary weight shards beside it. Float32 and int32
// weights are taken as stored; weights quantised to uint8 or uint16 (value =
// q × scale + min) or to float16 are widened to float32. Pure, any thread.

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/util/Result.h"
#include "server/ml/Tensor.h"

namespace tessaly::server::ml {

struct GraphNode {
  std::string name;
  std::string op;
  std::vector<std::string> inputs;  // names of the nodes feeding it, in order; control inputs dropped
  nlohmann::json attr;              // as stored: {"strides": {"list": {"i": [...]}}, ...}
};

struct GraphModel {
  std::vector<GraphNode> nodes;                     // in file order
  std::unordered_map<std::string, Tensor> weights;  // constant values by node name
  // Signature outputs: key (e.g. "contour") → node name.
  std::vector<std::pair<std::string, std::string>> outputs;
};

// The model of `modelJson` with its shards. An error names what is wrong:
// a missing or truncated shard, a dtype this reader does not know, a node
// reading a second output of another node.
Result<GraphModel> readGraphModel(const std::filesystem::path& modelJson);

// Attribute readers; each throws std::invalid_argument naming the node when
// the attribute is absent or of another kind.
std::int64_t attrInt(const GraphNode& node, const std::string& key);
std::int64_t attrIntOr(const GraphNode& node, const std::string& key, std::int64_t fallback);
bool attrBoolOr(const GraphNode& node, const std::string& key, bool fallback);
std::string attrStringOr(const GraphNode& node, const std::string& key, const std::string& fallback);
std::vector<std::int64_t> attrInts(const GraphNode& node, const std::string& key);
std::vector<std::string> attrStrings(const GraphNode& node, const std::string& key);

}  // namespace tessaly::server::ml
