/*
 * Turns a model.json and its weight shards into nodes, named tensors and signature outputs. Nodes
 * are converted first, then each weight group is measured, its shards joined and compared with the
 * expected size, and its values decoded from consecutive offsets. Helpers report failure either as
 * an Error or by throwing, and readGraphModel turns both into an Error. Node attributes stay as
 * raw JSON and are decoded only when the attribute readers are called, and those readers throw to
 * their caller.
 */
#include "server/ml/GraphModel.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tessaly::server::ml {
namespace {

// Both limits are compared with the file size before memory is allocated. The second applies to
// each shard, not to their total.
constexpr std::uintmax_t kMaxModelJsonBytes = 64ull << 20;
constexpr std::uintmax_t kMaxShardBytes = 512ull << 20;

// Attribute strings are stored as base64 (standard alphabet, padded).
std::string base64Decode(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    // The URL-safe alphabet's '-' and '_' are accepted beside '+' and '/'.
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  std::string bytes;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const int v = value(c);
    if (v < 0) continue;  // padding
    // Old bits shift out at the top of the unsigned buffer, which is harmless because fewer than 8
    // are still pending.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return bytes;
}

Result<std::string> readFile(const std::filesystem::path& path, std::uintmax_t maxBytes) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // Any failure to get the size is reported as a missing file. Messages carry only the file name,
  // not its folder.
  if (error) return Error{path.filename().string() + " is missing"};
  if (size > maxBytes) return Error{path.filename().string() + " is larger than a model file may be"};
  std::ifstream in(path, std::ios::binary);
  std::string bytes(size, '\0');
  // read also fails when fewer bytes arrive than were measured, so a file that shrank in between
  // is not returned half filled.
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size)))
    return Error{path.filename().string() + " could not be read"};
  return bytes;
}

// Rebuilds the bit pattern of a 32-bit float. Each half-precision value has an exact float
// equivalent, so nothing is rounded.
float halfToFloat(std::uint16_t half) {
  const std::uint32_t sign = (half & 0x8000u) << 16;
  std::uint32_t exponent = (half >> 10) & 0x1Fu;
  std::uint32_t mantissa = half & 0x3FFu;
  std::uint32_t bits = 0;
  // Infinity and NaN: the exponent becomes all ones, and the mantissa is kept so that a NaN stays
  // a NaN.
  if (exponent == 0x1F) {
    bits = sign | 0x7F800000u | (mantissa << 13);
  } else if (exponent != 0) {
    // 112 is the difference between the exponent biases, 127 - 15. For 0x3C00 the exponent 15
    // becomes 127, which is 1.0.
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa != 0) {  // subnormal: normalise
    // Shifts the mantissa until its top bit reaches the implicit-one position, lowering the
    // exponent each time. The smallest subnormal, mantissa 1, takes 10 shifts and ends at exponent
    // 103, which is 2^-24.
    exponent = 113;
    while (!(mantissa & 0x400u)) {
      mantissa <<= 1;
      --exponent;
    }
    bits = sign | (exponent << 23) | ((mantissa & 0x3FFu) << 13);
  } else {
    bits = sign;
  }
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// memcpy because a value may sit at any offset: after a uint8 weight of 3 elements, the next
// weight starts at byte 3. Bytes are taken in the host's order.
template <class T>
T load(const char* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// One weight of the manifest: its name and shape, and how its values are stored.
struct StoredWeight {
  std::string name;
  Shape shape;
  // The type of the finished tensor, which can differ from storedAs: a float32 weight may be
  // stored as uint8.
  DType dtype = DType::Float32;
  std::string storedAs;  // "float32", "int32", "uint8", "uint16", "float16"
  double scale = 1.0, min = 0.0;
};

// These widths must match the steps decodeWeight takes through the bytes. The 0 is not reached for
// a weight from storedWeight, which refuses other storage types.
std::size_t bytesPerValue(const std::string& storedAs) {
  if (storedAs == "float32" || storedAs == "int32") return 4;
  if (storedAs == "uint16" || storedAs == "float16") return 2;
  if (storedAs == "uint8") return 1;
  return 0;
}

StoredWeight storedWeight(const nlohmann::json& entry) {
  StoredWeight weight;
  weight.name = entry.at("name").get<std::string>();
  for (const auto& dim : entry.at("shape")) weight.shape.push_back(dim.get<std::int64_t>());
  const std::string dtype = entry.at("dtype").get<std::string>();
  if (dtype != "float32" && dtype != "int32")
    throw std::invalid_argument("weight " + weight.name + " has dtype " + dtype + ", which is not supported");
  weight.dtype = dtype == "int32" ? DType::Int32 : DType::Float32;
  weight.storedAs = dtype;
  if (entry.contains("quantization")) {
    const auto& q = entry.at("quantization");
    weight.storedAs = q.at("dtype").get<std::string>();
    // Without a scale and min, stored integers are taken at face value. decodeWeight ignores both
    // for float16.
    weight.scale = q.value("scale", 1.0);
    weight.min = q.value("min", 0.0);
    if (weight.storedAs != "uint8" && weight.storedAs != "uint16" && weight.storedAs != "float16")
      throw std::invalid_argument("weight " + weight.name + " is quantised as " + weight.storedAs +
                                  ", which is not supported");
  }
  // A negative dimension must stop here, because element counts are later cast to an unsigned
  // size.
  for (const auto dim : weight.shape)
    if (dim < 0) throw std::invalid_argument("weight " + weight.name + " has a negative dimension");
  return weight;
}

Tensor decodeWeight(const StoredWeight& weight, const char* bytes) {
  const auto count = static_cast<std::size_t>(elementCount(weight.shape));
  // double holds each int32 exactly, which float does not above 2^24, so one intermediate type
  // serves all storage forms.
  std::vector<double> values(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (weight.storedAs == "float32")
      values[i] = load<float>(bytes + 4 * i);
    else if (weight.storedAs == "int32")
      values[i] = load<std::int32_t>(bytes + 4 * i);
    else if (weight.storedAs == "uint8")
      values[i] = static_cast<unsigned char>(bytes[i]) * weight.scale + weight.min;
    else if (weight.storedAs == "uint16")
      values[i] = load<std::uint16_t>(bytes + 2 * i) * weight.scale + weight.min;
    else
      values[i] = halfToFloat(load<std::uint16_t>(bytes + 2 * i));
  }
  if (weight.dtype == DType::Int32) {
    std::vector<std::int32_t> ints(count);
    // Rounds to the nearest integer, so a dequantised 2.9999 becomes 3 where a plain cast would
    // give 2.
    for (std::size_t i = 0; i < count; ++i) ints[i] = static_cast<std::int32_t>(std::lround(values[i]));
    return Tensor::ofInts(weight.shape, std::move(ints));
  }
  return Tensor::ofFloats(weight.shape, std::vector<float>(values.begin(), values.end()));
}

// One weight group: its shards are one byte run holding its weights in order.
Result<std::vector<std::pair<std::string, Tensor>>> readWeightGroup(const std::filesystem::path& folder,
                                                                    const nlohmann::json& group) {
  std::vector<StoredWeight> stored;
  std::size_t expected = 0;
  for (const auto& entry : group.at("weights")) {
    stored.push_back(storedWeight(entry));
    expected +=
        bytesPerValue(stored.back().storedAs) * static_cast<std::size_t>(elementCount(stored.back().shape));
  }
  // Shards are joined before decoding because a weight may begin in one and end in the next.
  std::string bytes;
  for (const auto& path : group.at("paths")) {
    const std::string name = path.get<std::string>();
    // A slash is refused even when it leads to a subfolder, and so are two dots in a row anywhere
    // in the name.
    if (name.find('/') != std::string::npos || name.find("..") != std::string::npos)
      return Error{"weight shard \"" + name + "\" lies outside the model's folder"};
    auto shard = readFile(folder / name, kMaxShardBytes);
    if (!shard) return Error{"weight shard " + shard.error()};
    bytes += *shard;
  }
  // decodeWeight does no bounds checks of its own, so the sizes must agree before it runs. Surplus
  // bytes are refused too.
  if (bytes.size() != expected)
    return Error{"the weight shards hold " + std::to_string(bytes.size()) +
                 " bytes where the manifest names " + std::to_string(expected) +
                 (bytes.size() < expected ? " (truncated)" : "")};
  std::vector<std::pair<std::string, Tensor>> weights;
  std::size_t offset = 0;
  for (const auto& weight : stored) {
    weights.emplace_back(weight.name, decodeWeight(weight, bytes.data() + offset));
    offset += bytesPerValue(weight.storedAs) * static_cast<std::size_t>(elementCount(weight.shape));
  }
  return weights;
}

// Input names are reduced to bare node names, the form GraphInterpreter looks up: "conv:0" becomes
// "conv", "^init" is dropped and "split:1" throws.
GraphNode graphNode(const nlohmann::json& json) {
  GraphNode node;
  node.name = json.at("name").get<std::string>();
  node.op = json.at("op").get<std::string>();
  if (json.contains("attr")) node.attr = json.at("attr");
  if (json.contains("input"))
    for (const auto& input : json.at("input")) {
      std::string name = input.get<std::string>();
      if (name.rfind('^', 0) == 0) continue;  // ordering only
      if (const auto colon = name.rfind(':'); colon != std::string::npos) {
        if (name.substr(colon + 1) != "0")
          throw std::invalid_argument("node " + node.name + " reads output " + name.substr(colon + 1) +
                                      " of " + name.substr(0, colon) + "; only first outputs are supported");
        name.resize(colon);
      }
      node.inputs.push_back(std::move(name));
    }
  return node;
}

// The reference points into the node's own JSON, so it lasts only as long as the node. A node
// stored without attributes has a null attr, hence the is_object test.
const nlohmann::json& attrOf(const GraphNode& node, const std::string& key) {
  if (!node.attr.is_object() || !node.attr.contains(key))
    throw std::invalid_argument("node " + node.name + " (" + node.op + ") has no attribute " + key);
  return node.attr.at(key);
}

// Accepts 64-bit integers written as strings, as the JSON form of protocol buffers does, as well
// as plain numbers.
std::int64_t jsonInt(const nlohmann::json& value) {
  return value.is_string() ? std::stoll(value.get<std::string>()) : value.get<std::int64_t>();
}

}  // namespace

Result<GraphModel> readGraphModel(const std::filesystem::path& modelJson) {
  auto text = readFile(modelJson, kMaxModelJsonBytes);
  if (!text) return Error{"the model " + text.error()};
  try {
    const auto json = nlohmann::json::parse(*text);
    GraphModel model;
    for (const auto& node : json.at("modelTopology").at("node")) model.nodes.push_back(graphNode(node));
    for (const auto& group : json.at("weightsManifest")) {
      auto weights = readWeightGroup(modelJson.parent_path(), group);
      if (!weights) return Error{weights.error()};
      // emplace leaves an existing entry alone, so the first weight of a given name wins.
      for (auto& [name, tensor] : *weights) model.weights.emplace(name, std::move(tensor));
    }
    if (json.contains("signature") && json["signature"].contains("outputs"))
      for (const auto& [key, output] : json["signature"]["outputs"].items()) {
        std::string name = output.at("name").get<std::string>();
        // Cuts the output number: "Identity:0" becomes "Identity". Without a colon, rfind returns
        // npos and the whole name is kept.
        name = name.substr(0, name.rfind(':'));
        model.outputs.emplace_back(key, name);
      }
    return model;
  } catch (const std::exception& e) {
    return Error{std::string("the model cannot be read: ") + e.what()};
  }
}

std::int64_t attrInt(const GraphNode& node, const std::string& key) {
  const auto& value = attrOf(node, key);
  if (!value.contains("i"))
    throw std::invalid_argument("attribute " + key + " of " + node.name + " is not an integer");
  return jsonInt(value.at("i"));
}

// The fallback covers absence only; an attribute that is present but not an integer still throws.
std::int64_t attrIntOr(const GraphNode& node, const std::string& key, std::int64_t fallback) {
  return node.attr.is_object() && node.attr.contains(key) ? attrInt(node, key) : fallback;
}

bool attrBoolOr(const GraphNode& node, const std::string& key, bool fallback) {
  if (!node.attr.is_object() || !node.attr.contains(key)) return fallback;
  // Here an attribute that is present but has no "b" also yields the fallback.
  return attrOf(node, key).value("b", fallback);
}

std::string attrStringOr(const GraphNode& node, const std::string& key, const std::string& fallback) {
  if (!node.attr.is_object() || !node.attr.contains(key)) return fallback;
  const auto& value = attrOf(node, key);
  if (!value.contains("s"))
    throw std::invalid_argument("attribute " + key + " of " + node.name + " is not a string");
  return base64Decode(value.at("s").get<std::string>());
}

// Unlike attrStrings, throws when the attribute is absent, so callers with an optional list must
// test for it first. A list without "i" gives an empty vector.
std::vector<std::int64_t> attrInts(const GraphNode& node, const std::string& key) {
  std::vector<std::int64_t> values;
  const auto& list = attrOf(node, key).at("list");
  if (list.contains("i"))
    for (const auto& v : list.at("i")) values.push_back(jsonInt(v));
  return values;
}

std::vector<std::string> attrStrings(const GraphNode& node, const std::string& key) {
  std::vector<std::string> values;
  if (!node.attr.is_object() || !node.attr.contains(key)) return values;
  const auto& list = attrOf(node, key).at("list");
  if (list.contains("s"))
    for (const auto& v : list.at("s")) values.push_back(base64Decode(v.get<std::string>()));
  return values;
}

}  // namespace tessaly::server::ml
