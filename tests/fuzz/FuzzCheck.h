#pragma once
// A property a fuzz target checks beyond "no sanitizer report": when it
// fails, the input is a finding. Aborts, so libFuzzer saves the input.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tessaly::fuzz {

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

inline void check(bool condition, const std::string& what) {
  if (!condition) fail(what);
}

}  // namespace tessaly::fuzz
