/*
 * Checks that JSON nesting is bounded on the way in. The bracket counter is tested alone first,
 * then the parser at its limit and one level past it, and last the project and autosave decoders,
 * which have to pass a refusal on as a failed result with a message.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/json/UntrustedJson.h"
#include "core/persistence/Autosave.h"
#include "core/persistence/ProjectDocument.h"

namespace tessaly {
namespace {

// The brackets balance, so apart from its depth the text is valid JSON: a depth of 2 gives
// "[[1]]".
std::string nested(std::size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(UntrustedJson, CountsOnlyTheBracketsOutsideStrings) {
  const struct {
    std::string text;
    std::size_t maxDepth;
    bool within;
  } cases[] = {
      {"[[1]]", 2, true},
      {"[[1]]", 1, false},
      {R"({"a": {"b": [1]}})", 3, true},
      {R"({"a": {"b": [1]}})", 2, false},
      {R"(["[[[[", "{{{{"])", 1, true},
      {R"(["\"[[[["])", 1, true},      // an escaped quote does not end the string
      {R"(["\\", [[1]]])", 2, false},  // an escaped backslash does
      {"]]]][[", 2, true},             // stray closers never make room for more
      {"", 0, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(jsonDepthWithin(c.text, c.maxDepth), c.within) << c.text << " within " << c.maxDepth;
}

TEST(UntrustedJson, TheLimitIsInclusiveAndRefusalsSayWhy) {
  EXPECT_TRUE(parseUntrustedJson(nested(kMaxJsonDepth)).ok());
  const auto deep = parseUntrustedJson(nested(kMaxJsonDepth + 1));
  EXPECT_TRUE(deep.tooDeep());
  // Text that is cut off fails as well, but tooDeep() has to stay false so that a caller can tell
  // the two causes apart.
  const auto broken = parseUntrustedJson("{\"a\": ");
  EXPECT_FALSE(broken.ok());
  EXPECT_FALSE(broken.tooDeep());
  const auto result = parseUntrustedJsonResult<nlohmann::json>(nested(100'000), "the answer");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "the answer is nested too deeply (JSON nested deeper than 256 levels).");
}

// Documents a crafted file could hold: each used to overflow the stack while
// its value was copied or walked.
TEST(UntrustedJson, DeeplyNestedStoredDocumentsAreRefusedWithAMessage) {
  const std::string deep = nested(200'000);
  // By the counter's rule the third text is only three levels deep, because its long run of
  // brackets sits inside a string. Its refusal therefore depends on the undo entry being checked
  // again when that string is decoded as JSON.
  const std::string projects[] = {
      deep,
      R"({"dual_contour_1": )" + deep + "}",
      R"({"history": {"undo_stack": [")" + std::string(100'000, '[') + R"("]}})",
  };
  for (const auto& text : projects) {
    const auto project = decodeProjectDocument(text);
    ASSERT_FALSE(project.ok());
    EXPECT_NE(project.error().find("nested deeper than 256"), std::string::npos) << project.error();
  }
  const auto autosave = decodeAutosave(R"({"timestamp": "t", "song_duration": 1, "markers": )" + deep + "}");
  ASSERT_FALSE(autosave.ok());
  EXPECT_NE(autosave.error().find("nested deeper than 256"), std::string::npos) << autosave.error();
}

}  // namespace
}  // namespace tessaly
