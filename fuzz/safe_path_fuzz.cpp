// The path check on any bytes: what it lets through stays below the game folder on any file
// system, and the answer depends neither on letter case nor on how the path is cut.
#include <cstring>

#include "base/text.h"
#include "fuzz_check.h"
#include "formats/safe_path.h"

namespace {

std::string asciiUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool isDeviceName(std::string component) {
  component = asciiLower(component.substr(0, component.find('.')));
  while (!component.empty() && component.back() == ' ') component.pop_back();
  static const char* const kNames[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (const char* name : kNames)
    if (component == name) return true;
  return component.size() == 4 && (component.compare(0, 3, "com") == 0 || component.compare(0, 3, "lpt") == 0) &&
         component[3] >= '1' && component[3] <= '9';
}

void checkSafe(const std::string& path) {
  FUZZ_CHECK(!path.empty() && path.size() <= 240 && path[0] != '/');
  for (unsigned char c : path)
    FUZZ_CHECK(c >= 32 && c <= 126 && !std::strchr("\\:*?\"<>|", c));
  size_t start = 0;
  for (;;) {
    const size_t end = path.find('/', start);
    const std::string component = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    FUZZ_CHECK(!component.empty() && component != "." && component != "..");
    FUZZ_CHECK(component.back() != '.' && component.back() != ' ');
    FUZZ_CHECK(component.find("..") == std::string::npos);
    FUZZ_CHECK(!isDeviceName(component));
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path(reinterpret_cast<const char*>(data), size);
  const bool safe = isSafeRelativePath(path);
  if (safe) checkSafe(path);
  FUZZ_CHECK(isSafeRelativePath(asciiLower(path)) == safe);
  FUZZ_CHECK(isSafeRelativePath(asciiUpper(path)) == safe);

  // A path is safe when each side of any one of its separators is.
  const size_t slash = path.find('/');
  if (slash != std::string::npos && path.size() <= 240) {
    const std::string head = path.substr(0, slash);
    const std::string tail = path.substr(slash + 1);
    FUZZ_CHECK(safe == (isSafeRelativePath(head) && isSafeRelativePath(tail)));
  }
  return 0;
}
