/*
 * Writes folders and their write times as the record's text and reads such text back, accepting it
 * only when complete and in order. The fixed 16-digit time puts every path at column 18 of its
 * line. The reader gathers entries in a local list and hands them over after the last check, so a
 * refused text leaves the output empty.
 */
#include "formats/swept_record.h"

#include <set>

#include "base/text.h"
#include "formats/safe_path.h"

namespace {

bool parseTime(const std::string& text, uint64_t& time) {
  uint8_t bytes[8];
  if (!parseLowerHex(text, bytes, sizeof bytes)) return false;
  time = 0;
  for (uint8_t b : bytes) time = (time << 8) | b;
  return true;
}

std::string timeHex(uint64_t time) {
  uint8_t bytes[8];
  for (int i = 7; i >= 0; --i, time >>= 8) bytes[i] = static_cast<uint8_t>(time);
  return hexLower(bytes, sizeof bytes);
}

}  // namespace

std::string formatSweptRecord(const std::vector<SweptFolder>& folders) {
  std::string text = "KVSWEPT 1\n";
  for (const SweptFolder& folder : folders) text += timeHex(folder.writeTime) + " /" + folder.path + "\n";
  return text + "end\n";
}

bool parseSweptRecord(const std::string& text, std::vector<SweptFolder>& out) {
  out.clear();
  std::vector<SweptFolder> folders;
  const std::vector<std::string> lines = nonEmptyLines(text);
  if (lines.size() < 3 || lines.front() != "KVSWEPT 1" || lines.back() != "end") return false;
  std::set<std::string> seen;  // lower-cased: a folder's parent comes before it, each once
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    SweptFolder folder;
    if (line.size() < 18 || line.compare(16, 2, " /") != 0 || !parseTime(line.substr(0, 16), folder.writeTime))
      return false;
    folder.path = line.substr(18);
    const std::string key = asciiLower(folder.path);
    // The empty path must be the first entry and can't come again.
    if (folder.path.empty() ? !seen.empty() : (seen.empty() || !isSafeRelativePath(folder.path))) return false;
    const size_t slash = key.rfind('/');
    // "ini/kvstage" needs "ini" before it; a name without a slash needs the top, stored as "".
    if (!folder.path.empty() && !seen.count(slash == std::string::npos ? std::string() : key.substr(0, slash)))
      return false;
    if (!seen.insert(key).second) return false;
    folders.push_back(folder);
  }
  out.swap(folders);
  return true;
}
