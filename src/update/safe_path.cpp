/*
 * Accepts a relative path only if the whole text, then each part between slashes, could name an
 * ordinary Windows file; the first failed test refuses it.
 */
#include "update/safe_path.h"

#include "base/text.h"

namespace {

const char* const kReserved[] = {"con",  "prn",  "aux",  "nul",  "com1", "com2",   "com3",   "com4",
                                 "com5", "com6", "com7", "com8", "com9", "lpt1",   "lpt2",   "lpt3",
                                 "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9", "conin$", "conout$"};

bool isForbidden(unsigned char c) {
  if (c < 32 || c > 126) return true;
  switch (c) {
    case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
      return true;
    default:
      return false;
  }
}

bool componentIsSafe(const std::string& part) {
  if (part.empty() || part == ".") return false;
  // Windows drops trailing dots and spaces, so "a.txt." would reach "a.txt" under a second
  // spelling.
  if (part.back() == '.' || part.back() == ' ') return false;
  // A device name stays reserved with an extension: "NUL .txt" becomes "nul ", is trimmed to "nul"
  // and refused.
  std::string stem = asciiLower(part.substr(0, part.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (const char* name : kReserved)
    if (stem == name) return false;
  return true;
}

}  // namespace

bool isSafeRelativePath(const std::string& path) {
  if (path.empty() || path.size() > 240) return false;
  if (path[0] == '/') return false;
  // Matches inside names too, so "a..b" is refused.
  if (path.find("..") != std::string::npos) return false;
  for (unsigned char c : path)
    if (c != '/' && isForbidden(c)) return false;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('/', start);
    if (!componentIsSafe(path.substr(start, end == std::string::npos ? std::string::npos : end - start)))
      return false;
    if (end == std::string::npos) return true;
    // After a final slash start equals the length, so "a/" ends in an empty part and is refused.
    start = end + 1;
  }
}
