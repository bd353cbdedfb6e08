#pragma once
// Parsing JSON that comes from outside the program (files, servers, request
// bodies and form fields). The parser builds values without recursion, but
// copying, printing, comparing and freeing a value recurse once per level, so
// a few hundred kilobytes of "[[[[…" would overflow the stack there. Every
// parse of outside text goes through here and refuses such nesting first.
//
// Pure functions; any thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json/Json.h"
#include "core/util/Result.h"

namespace tessaly {

// Deeper than any document, record or answer we read or write.
inline constexpr std::size_t kMaxJsonDepth = 256;

// The error text of a document nested deeper than `maxDepth`.
std::string jsonTooDeepMessage(std::size_t maxDepth = kMaxJsonDepth);

// True when no array or object in `text` opens more than `maxDepth` levels
// deep. Brackets inside strings do not count. Linear in the text; says
// nothing about whether the text is otherwise valid JSON.
bool jsonDepthWithin(std::string_view text, std::size_t maxDepth = kMaxJsonDepth);

// Why untrusted text did not become a value.
enum class JsonRefusal { malformed, tooDeep };

template <class JsonT>
struct UntrustedParse {
  JsonT value;  // discarded unless `ok()`
  JsonRefusal refusal = JsonRefusal::malformed;
  bool ok() const { return !value.is_discarded(); }
};

// `text` parsed as JSON, refusing nesting deeper than `maxDepth`; never throws.
// Use with `Json` (ordered: stored files, requests) or `nlohmann::json`.
template <class JsonT = Json>
UntrustedParse<JsonT> parseUntrustedJson(std::string_view text, std::size_t maxDepth = kMaxJsonDepth) {
  UntrustedParse<JsonT> result{JsonT(JsonT::value_t::discarded)};
  if (!jsonDepthWithin(text, maxDepth)) {
    result.refusal = JsonRefusal::tooDeep;
    return result;
  }
  result.value = JsonT::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  return result;
}

// The same, as a value or a discarded value: for callers that only need to
// know whether they got JSON of the shape they expect.
template <class JsonT = Json>
JsonT parseUntrustedJsonOrDiscarded(std::string_view text, std::size_t maxDepth = kMaxJsonDepth) {
  return parseUntrustedJson<JsonT>(text, maxDepth).value;
}

// The same as a Result: the error names the nesting or says the text is not
// JSON, after `what` ("the project document", say).
template <class JsonT = Json>
Result<JsonT> parseUntrustedJsonResult(std::string_view text, const std::string& what,
                                       std::size_t maxDepth = kMaxJsonDepth) {
  auto parsed = parseUntrustedJson<JsonT>(text, maxDepth);
  if (parsed.ok()) return std::move(parsed.value);
  if (parsed.refusal == JsonRefusal::tooDeep) return Error{what + ": " + jsonTooDeepMessage(maxDepth)};
  return Error{what + " is not valid JSON"};
}

}  // namespace tessaly
