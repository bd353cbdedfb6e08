#pragma once
// Wall-clock helpers shared by the store and the backend. Times are UTC.

#include <cstdint>
#include <string>

namespace tessaly::server {

// Microseconds since the Unix epoch.
std::int64_t nowMicros();
// Whole seconds since the Unix epoch.
std::int64_t nowSeconds();

// "2026-01-31T12:34:56.123456Z": fixed width, so text order is time order.
std::string isoTimestamp(std::int64_t microsSinceEpoch);
inline std::string isoNow() {
  return isoTimestamp(nowMicros());
}

}  // namespace tessaly::server
