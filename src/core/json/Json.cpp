/*
 * Compares JSON values by the text they would print, and reads numbers with a fallback.
 * sameJsonText picks the comparison by kind and recurses through arrays and objects; numbers and
 * objects have their own helpers.
 */
#include "core/json/Json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tessaly {
namespace {

bool sameNumberText(const Json& a, const Json& b) {
  if (a.is_number_float() != b.is_number_float()) return false;
  if (a.is_number_float()) {
    const double x = a.get<double>();
    const double y = b.get<double>();
    // 0.0 == -0.0 holds, so the sign bit has to tell them apart.
    return x == y && std::signbit(x) == std::signbit(y);
  }
  // Both integers; signed and unsigned print alike when their values agree.
  if (a.is_number_unsigned() && b.is_number_unsigned())
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  // is_number_integer is also true for unsigned values, hence the extra tests.
  if (a.is_number_integer() && !a.is_number_unsigned() && b.is_number_integer() && !b.is_number_unsigned())
    return a.get<std::int64_t>() == b.get<std::int64_t>();
  const Json& u = a.is_number_unsigned() ? a : b;
  const Json& s = a.is_number_unsigned() ? b : a;
  const std::int64_t signedValue = s.get<std::int64_t>();
  // The sign is checked before the cast, or -1 would wrap round to the largest unsigned value and
  // could match it.
  return signedValue >= 0 && static_cast<std::uint64_t>(signedValue) == u.get<std::uint64_t>();
}

bool isIgnored(const std::string& key, std::span<const std::string_view> ignored) {
  return std::find(ignored.begin(), ignored.end(), key) != ignored.end();
}

bool sameObjectText(const Json& a, const Json& b, std::span<const std::string_view> ignored) {
  auto ia = a.begin();
  auto ib = b.begin();
  for (;;) {
    while (ia != a.end() && isIgnored(ia.key(), ignored)) ++ia;
    while (ib != b.end() && isIgnored(ib.key(), ignored)) ++ib;
    if (ia == a.end() || ib == b.end()) return ia == a.end() && ib == b.end();
    // Keys are compared pairwise in stored order, so a reordered object differs. The nested call
    // passes no ignore list, which limits skipping to the top level.
    if (ia.key() != ib.key() || !sameJsonText(*ia, *ib)) return false;
    ++ia;
    ++ib;
  }
}

}  // namespace

bool sameJsonText(const Json& a, const Json& b, std::span<const std::string_view> ignoredTopLevelKeys) {
  // Must precede the type check: signed 5 and unsigned 5 have different types but print alike.
  if (a.is_number() && b.is_number()) return sameNumberText(a, b);
  if (a.type() != b.type()) return false;
  if (a.is_object()) return sameObjectText(a, b, ignoredTopLevelKeys);
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!sameJsonText(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

double numberOr(const Json& object, std::string_view key, double fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return fallback;
  return it->get<double>();
}

}  // namespace tessaly
