// What every fuzz target shares: a property check that stops the run where it breaks.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// The do/while (0) makes the macro a single statement, so it can follow an if without braces. The
// condition is evaluated exactly once and in every build, unlike assert under NDEBUG, so targets
// may put calls with effects in it, such as a set insert.
#define FUZZ_CHECK(condition)                                                       \
  do {                                                                              \
    if (!(condition)) {                                                             \
      std::fprintf(stderr, "broken property: %s (%s:%d)\n", #condition, __FILE__, \
                   __LINE__);                                                       \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

inline bool fuzzIsLowerHex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}
