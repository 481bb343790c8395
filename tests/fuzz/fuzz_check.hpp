#pragma once
// What a fuzz target does when one of its properties does not hold: say which, then abort, so
// that libFuzzer and the replay test both record the input as a failure.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace qv::fuzz {

[[noreturn]] inline void fail(std::string_view what) {
  std::fprintf(stderr, "fuzz property failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline void check(bool ok, std::string_view what) {
  if (!ok) fail(what);
}

}  // namespace qv::fuzz
