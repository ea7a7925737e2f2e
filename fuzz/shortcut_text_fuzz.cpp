// The quick look into shortcut files on any bytes: it finds the launcher's name exactly
// when a plain search of the lower-cased bytes does, in either encoding.
#include "base/text.h"
#include "fuzz_check.h"
#include "formats/shortcut_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  static const std::string key = "kvlauncher.exe";
  std::string wide;
  for (char c : key) wide += std::string(1, c) + '\0';
  std::string lower;
  for (char c : bytes) lower.push_back(asciiLowerChar(c));
  const bool expected = lower.find(key) != std::string::npos || lower.find(wide) != std::string::npos;
  FUZZ_CHECK(containsFileKey(bytes, key) == expected);
  return 0;
}
