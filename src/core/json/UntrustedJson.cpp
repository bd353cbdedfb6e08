/*
 * Scans JSON text for nesting depth before parsing, and words the refusal.
 */
#include "core/json/UntrustedJson.h"

namespace tessaly {

std::string jsonTooDeepMessage(std::size_t maxDepth) {
  return "JSON nested deeper than " + std::to_string(maxDepth) + " levels";
}

bool jsonDepthWithin(std::string_view text, std::size_t maxDepth) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;  // the escaped character cannot end the string
      else if (c == '"')
        inString = false;
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        // With maxDepth 2, "[[1]]" passes and the third bracket of "[[[" refuses.
        if (++depth > maxDepth) return false;
        break;
      case ']':
      case '}':
        // A stray closing bracket must not wrap the unsigned depth below 0.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace tessaly
