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

// The digest and size a chunk index's header names ("KVCHUNKS <v> <digest> <size> ..."), so
// that a fuzzer explores past the check that they are the file's.
inline void fuzzIndexNames(const std::string& bytes, std::string& digest, uint64_t& size) {
  digest = bytes.size() >= 75 ? bytes.substr(11, 64) : std::string(64, '0');
  size = 0;
  for (size_t i = 76; i < bytes.size() && i < 96 && bytes[i] >= '0' && bytes[i] <= '9'; ++i)
    size = size * 10 + static_cast<uint64_t>(bytes[i] - '0');
}

inline bool fuzzIsLowerHex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}
