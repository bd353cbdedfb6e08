/*
 * Reads the system clock in microseconds and derives whole seconds and the text form from such a
 * count.
 */
#include "server/store/Clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace tessaly::server {

std::int64_t nowMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t nowSeconds() {
  return nowMicros() / 1'000'000;
}

std::string isoTimestamp(std::int64_t microsSinceEpoch) {
  // Splits the count into whole seconds and the remainder: 1'500'000 gives 1 and 500000, printed
  // as 1970-01-01T00:00:01.500000Z.
  const std::time_t seconds = static_cast<std::time_t>(microsSinceEpoch / 1'000'000);
  const long micros = static_cast<long>(microsSinceEpoch % 1'000'000);
  std::tm utc{};
  // gmtime_r fills the caller's struct, so threads share no buffer.
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, micros);
  return text;
}

}  // namespace tessaly::server
