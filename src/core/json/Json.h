#pragma once
// The JSON value type of everything we store or send. Ordered, because stored
// files and requests keep their keys in the order they were written.

#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

namespace tessaly {

using Json = nlohmann::ordered_json;

// True when `a` and `b` would serialise to the same JSON text: objects must
// hold the same keys in the same order, an integer never equals a real
// (1 and 1.0 print differently) and -0.0 differs from 0.0. Keys listed in
// `ignoredTopLevelKeys` are skipped when `a` and `b` are objects (not below).
bool sameJsonText(const Json& a, const Json& b, std::span<const std::string_view> ignoredTopLevelKeys = {});

// Reads a number as a double; `fallback` when the value is absent, null or
// not a number.
double numberOr(const Json& object, std::string_view key, double fallback);

}  // namespace tessaly
