/*
 * Decides whether a relative path can be used as a file name on Windows without leaving its folder
 * or naming a device. Whole-path rules run first: length, leading slash, double dots and forbidden
 * characters. Each part between slashes is then checked on its own, and the first failure refuses
 * the path.
 */
#include "formats/safe_path.h"

#include <string_view>

#include "base/text.h"

namespace {

constexpr std::string_view kReserved[] = {"con",  "prn",  "aux",  "nul",  "com1", "com2",   "com3",   "com4",
                                          "com5", "com6", "com7", "com8", "com9", "lpt1",   "lpt2",   "lpt3",
                                          "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9", "conin$", "conout$"};

bool isForbidden(unsigned char c) {
  // Printable ASCII only, so the bytes of any multi-byte UTF-8 character are refused.
  if (c < 32 || c > 126) return true;
  switch (c) {
    case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
      return true;
    default:
      return false;
  }
}

// path[begin, end) is one component. Checked in place: this runs for every manifest and
// cache line, so it allocates nothing.
bool componentIsSafe(const std::string& path, size_t begin, size_t end) {
  // An empty component comes from "a//b" or a trailing slash. Refusing it first also makes the
  // read of the last character valid.
  if (end == begin || (end - begin == 1 && path[begin] == '.')) return false;
  // Windows drops trailing dots and blanks, so "a." and "a" would be the same file.
  if (path[end - 1] == '.' || path[end - 1] == ' ') return false;
  // A device name is the part before the first dot, trailing blanks ignored.
  size_t stemEnd = begin;
  while (stemEnd < end && path[stemEnd] != '.') ++stemEnd;
  while (stemEnd > begin && path[stemEnd - 1] == ' ') --stemEnd;
  const size_t length = stemEnd - begin;
  // The reserved names have 3 to 7 characters. "NUL .txt" has the stem "NUL" and is refused;
  // "console" has a fitting length but matches none.
  if (length < 3 || length > 7) return true;
  for (std::string_view name : kReserved) {
    if (name.size() != length) continue;
    size_t i = 0;
    while (i < length && asciiLowerChar(path[begin + i]) == name[i]) ++i;
    if (i == length) return false;
  }
  return true;
}

}  // namespace

bool isSafeRelativePath(const std::string& path) {
  if (path.empty() || path.size() > 240) return false;
  if (path[0] == '/') return false;
  // Refused anywhere, so a harmless name such as "a..b" fails too.
  if (path.find("..") != std::string::npos) return false;
  for (unsigned char c : path)
    if (c != '/' && isForbidden(c)) return false;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('/', start);
    if (!componentIsSafe(path, start, end == std::string::npos ? path.size() : end)) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}
