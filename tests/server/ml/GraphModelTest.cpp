// Reading and running small hand-made graphs: stored and quantised weights
// come back as their values, and what the interpreter cannot run or read is
// refused when the model is loaded, with names.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "server/ml/GraphInterpreter.h"

namespace tessaly::server::ml {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own, named after the process id and the test, so tests running
// side by side don't overwrite each other's files. Within a test, write() replaces both files on
// every call, so the cases of a loop must load their model before the next call.
class TinyModel : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("tessaly-graph-" + std::to_string(::getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // y = x × w + b, then whatever `extraOps` add after it, each reading the one before.
  fs::path write(const nlohmann::json& weights, const std::string& shard,
                 const std::vector<std::string>& extraOps = {}) {
    nlohmann::json nodes = nlohmann::json::array();
    nodes.push_back({{"name", "x"}, {"op", "Placeholder"}});
    nodes.push_back({{"name", "w"}, {"op", "Const"}});
    nodes.push_back({{"name", "b"}, {"op", "Const"}});
    nodes.push_back({{"name", "xw"}, {"op", "Mul"}, {"input", {"x", "w"}}});
    // In TensorFlow's graph notation "xw:0" is the first output of xw and "^x" a control
    // dependency, which orders the nodes but carries no value. The interpreter must therefore
    // still add just two tensors, xw and b.
    nodes.push_back({{"name", "y"}, {"op", "AddV2"}, {"input", {"xw:0", "b", "^x"}}});
    std::string last = "y";
    for (std::size_t i = 0; i < extraOps.size(); ++i) {
      const std::string name = "extra" + std::to_string(i);
      nodes.push_back({{"name", name}, {"op", extraOps[i]}, {"input", {last}}});
      last = name;
    }
    // One manifest group with one shard: the weights lie back to back in the shard in the order
    // listed, so the bytes of w come before those of b.
    const nlohmann::json model = {{"format", "graph-model"},
                                  {"modelTopology", {{"node", nodes}}},
                                  {"weightsManifest", {{{"paths", {"w.bin"}}, {"weights", weights}}}}};
    // Both streams are temporaries, closed at the end of their statement, so the files are
    // complete on disk before the path is returned.
    std::ofstream(folder_ / "model.json") << model.dump();
    std::ofstream(folder_ / "w.bin", std::ios::binary) << shard;
    return folder_ / "model.json";
  }

  fs::path folder_;
};

// Packs the values in the host's byte order without padding. T is given explicitly, so integer
// literals convert first: bytesOf<float>({1, 2, 3}) is 12 bytes.
template <class T>
std::string bytesOf(std::initializer_list<T> values) {
  std::string bytes;
  for (const T v : values) bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
  return bytes;
}

// Three floats in all, so a matching shard holds exactly 12 bytes; the refusal cases below are
// built around that size.
const nlohmann::json kFloatWeights = {{{"name", "w"}, {"shape", {2}}, {"dtype", "float32"}},
                                      {{"name", "b"}, {"shape", {1}}, {"dtype", "float32"}}};

TEST_F(TinyModel, RunsWithStoredAndQuantisedWeights) {
  struct Case {
    const char* what;
    nlohmann::json weights;
    std::string shard;
  };
  // Every case encodes w = {2, −3} and b = 0.5, so one expected result serves them all. For
  // uint16, 20 × 0.25 − 3 = 2 and 0 × 0.25 − 3 = −3. The uint8 string states its length of 2
  // because its second byte is zero and would otherwise end the literal.
  const Case cases[] = {
      {"float32", kFloatWeights, bytesOf<float>({2.0f, -3.0f, 0.5f})},
      // q × scale + min: 10 × 0.5 − 3 = 2, 0 × 0.5 − 3 = −3; float16 0x3800 = 0.5.
      {"uint8 and float16",
       {{{"name", "w"},
         {"shape", {2}},
         {"dtype", "float32"},
         {"quantization", {{"dtype", "uint8"}, {"scale", 0.5}, {"min", -3.0}}}},
        {{"name", "b"}, {"shape", {1}}, {"dtype", "float32"}, {"quantization", {{"dtype", "float16"}}}}},
       std::string("\x0a\x00", 2) + bytesOf<std::uint16_t>({0x3800})},
      {"uint16",
       {{{"name", "w"},
         {"shape", {2}},
         {"dtype", "float32"},
         {"quantization", {{"dtype", "uint16"}, {"scale", 0.25}, {"min", -3.0}}}},
        kFloatWeights[1]},
       bytesOf<std::uint16_t>({20, 0}) + bytesOf<float>({0.5f})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto model = readGraphModel(write(c.weights, c.shard));
    ASSERT_TRUE(model) << model.error();
    auto interpreter = GraphInterpreter::create(std::move(model).value());
    ASSERT_TRUE(interpreter) << interpreter.error();
    // x of shape {3, 1} broadcasts against w of shape {2} to {3, 2}. The first row is 1 × 2 + 0.5
    // = 2.5 and 1 × −3 + 0.5 = −2.5. These values are exact in binary, so the floats can be
    // compared for equality.
    const auto out = interpreter->run(Tensor::ofFloats({3, 1}, {1.0f, 2.0f, -1.0f}), {"y"});
    ASSERT_EQ(out[0].shape, (Shape{3, 2}));
    EXPECT_EQ(out[0].floats, (std::vector<float>{2.5f, -2.5f, 4.5f, -5.5f, -1.5f, 3.5f}));
  }
}

TEST_F(TinyModel, RefusesOperationsItDoesNotRunByName) {
  // Reading accepts operations nobody implements; the refusal has to come from create(). Sigmoid
  // is in the chain as a supported operation that the message must leave out.
  auto model = readGraphModel(
      write(kFloatWeights, bytesOf<float>({1, 2, 3}), {"Sigmoid", "FancyOp", "Erf", "FancyOp"}));
  ASSERT_TRUE(model) << model.error();
  const auto interpreter = GraphInterpreter::create(std::move(model).value());
  ASSERT_FALSE(interpreter);
  EXPECT_NE(interpreter.error().find("Erf, FancyOp"), std::string::npos) << interpreter.error();
  EXPECT_EQ(interpreter.error().find("Sigmoid"), std::string::npos) << interpreter.error();
}

// The manifest asks for 12 bytes. The first shard has 10, which ends halfway through b; the second
// has 16, one float too many.
TEST_F(TinyModel, RefusesShardsThatDoNotHoldTheManifest) {
  const struct {
    std::string shard;
    const char* expected;
  } cases[] = {{bytesOf<float>({1, 2}) + "\x01\x02", "truncated"},
               {bytesOf<float>({1, 2, 3, 4}), "16 bytes where"}};
  for (const auto& c : cases) {
    const auto model = readGraphModel(write(kFloatWeights, c.shard));
    ASSERT_FALSE(model);
    EXPECT_NE(model.error().find(c.expected), std::string::npos) << model.error();
  }
  // model.json from the last pass of the loop stays in place, so the shard is now the thing that
  // cannot be found.
  fs::remove(folder_ / "w.bin");
  const auto missing = readGraphModel(folder_ / "model.json");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("w.bin is missing"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace tessaly::server::ml
