/*
 * Splits test folder lists into typed paths, searches a shortcut's raw bytes for a name and
 * formats file stamps, all without touching the disk.
 */
#include "formats/shortcut_text.h"

#include "base/text.h"

TestFolderPiece parseTestFolder(const std::wstring& piece) {
  if (piece.compare(0, 5, L"menu:") == 0) return {piece.substr(5), kKindStartMenu};
  if (piece.compare(0, 4, L"pin:") == 0) return {piece.substr(4), kKindPinned};
  return {piece, kKindDesktop};
}

std::vector<TestFolderPiece> parseTestFolders(const std::wstring& list) {
  std::vector<TestFolderPiece> out;
  size_t start = 0;
  // After a trailing ";" start equals the size, which gives one empty piece that is skipped; the
  // next step ends the loop.
  while (start <= list.size()) {
    size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    if (end > start) out.push_back(parseTestFolder(list.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

bool containsFileKey(const std::string& bytes, const std::string& key) {
  // An empty key would be found in any file.
  if (key.empty()) return false;
  const std::string lower = asciiLower(bytes);
  if (lower.find(key) != std::string::npos) return true;
  std::string wide;
  wide.reserve(key.size() * 2);
  for (char c : key) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  return lower.find(wide) != std::string::npos;
}

std::string stampPart(bool readable, uint64_t size, uint64_t lastWrite) {
  // "-" is no hexadecimal digit, so an unreadable file never looks like a readable one.
  if (!readable) return "-;";
  return formatString("%llx.%llx;", static_cast<unsigned long long>(size), static_cast<unsigned long long>(lastWrite));
}
