/*
 * Reads and writes the line-based text that says which pack files exist and where each stored file
 * lies in them. parsePackIndex checks the first and last line, then hands each line between them,
 * by its prefix, to parsePackLine or parseFileLine, which add a record or skip the line.
 * formatPackIndex writes the same layout. Pack names kept by the parser come from packFileName,
 * never from the text.
 */
#include "formats/pack_index.h"

#include "base/text.h"
#include "formats/safe_path.h"

namespace {

// 1 to 19 decimal digits at text[pos], followed by exactly one space; pos moves past it.
bool takeNumber(const std::string& text, size_t& pos, uint64_t& value) {
  const size_t run = digitRun(text, pos);
  const size_t end = pos + run;
  // pos moves only on success. A number that ends the line is refused, because another field has
  // to follow.
  if (end >= text.size() || text[end] != ' ' || !parseDecimal(text.substr(pos, run), value, 19)) return false;
  pos = end + 1;
  return true;
}

void parsePackLine(const std::string& line, std::vector<std::string>& names) {
  size_t pos = 5;
  uint64_t number = 0;
  // Testing the range before the cast and the resize keeps names at 256 entries or fewer, whatever
  // number the line holds.
  if (!takeNumber(line, pos, number) || number > static_cast<uint64_t>(kMaxPackNumber)) return;
  std::string name = line.substr(pos);
  // Only the launcher's own name for this number; letter case is the file system's business.
  if (asciiLower(name) != asciiLower(packFileName(static_cast<int32_t>(number)))) return;
  // Numbers skipped over get empty names, which mark them as free.
  if (names.size() <= number) names.resize(number + 1);
  names[number] = packFileName(static_cast<int32_t>(number));
}

void parseFileLine(const std::string& line, PackEntryMap& entries) {
  size_t pos = 2;
  uint64_t pack = 0, offset = 0, size = 0;
  if (!takeNumber(line, pos, pack) || !takeNumber(line, pos, offset) || !takeNumber(line, pos, size))
    return;
  // A number that no pack line can carry would only point at the wrong pack.
  if (pack > static_cast<uint64_t>(kMaxPackNumber)) return;
  std::string rest = line.substr(pos);
  // 64 digest characters, a blank and at least one path character make 66 the shortest valid rest.
  if (rest.size() <= 65 || rest[64] != ' ') return;
  std::string digest = rest.substr(0, 64);
  if (!isLowerHexDigest(digest)) return;
  // The path runs to the end of the line, so it may contain blanks.
  std::string path = rest.substr(65);
  if (!isSafeRelativePath(path)) return;
  PackEntry entry;
  entry.pack = static_cast<int32_t>(pack);
  entry.offset = offset;
  entry.size = size;
  entry.sha256 = digest;
  entry.path = path;
  // Paths that differ only in ASCII letter case share a key, and the later line replaces the
  // earlier one.
  entries[asciiLower(path)] = entry;
}

}  // namespace

std::string packFileName(int32_t number) {
  if (number < 0 || number > kMaxPackNumber) return std::string();
  return "KVRes" + std::to_string(number) + ".pak";
}

bool parsePackIndex(const std::string& text, PackIndexText& out) {
  out.entries.clear();
  out.packNames.clear();
  const std::vector<std::string> lines = nonEmptyLines(text);
  if (lines.empty() || lines.front() != "KVRES 1" || lines.back() != "end" || lines.size() < 2)
    return false;
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (startsWith(line, "pack "))
      parsePackLine(line, out.packNames);
    else if (startsWith(line, "f "))
      parseFileLine(line, out.entries);
  }
  return true;
}

std::string formatPackIndex(const std::vector<std::string>& packNames, const PackEntryMap& entries) {
  std::string text = "KVRES 1\r\n";
  for (size_t i = 0; i < packNames.size(); ++i) {
    // Free numbers get no line. The others keep their own number, so gaps survive a round trip.
    if (packNames[i].empty()) continue;
    text += "pack " + std::to_string(i) + " " + packNames[i] + "\r\n";
  }
  for (const auto& item : entries) {
    const PackEntry& e = item.second;
    text += "f " + std::to_string(e.pack) + " " + std::to_string(e.offset) + " " +
            std::to_string(e.size) + " " + e.sha256 + " " + e.path + "\r\n";
  }
  text += "end\r\n";
  return text;
}
