// The INI merge on any two texts (the shipped file, a NUL, the player's file): it fails only
// on text it must refuse, keeps every player key and every shipped key the player lacks,
// keeps the shipped lines in order, and gives the same text each time and when run again.
#include <map>
#include <utility>

#include "fuzz_check.h"
#include "formats/ini_text.h"

namespace {

using KeyName = std::pair<std::string, std::string>;  // lower-case section and key

// The first value of each key below a header, as findIniValue reads it.
std::map<KeyName, std::string> firstValues(const std::string& text) {
  std::map<KeyName, std::string> values;
  bool inSection = false;
  std::string section;
  for (const std::string& line : splitLines(text)) {
    const IniLine l = classifyIniLine(line);
    if (l.kind == IniLineKind::Section) {
      inSection = true;
      section = asciiLower(l.name);
    } else if (l.kind == IniLineKind::Key && inSection) {
      values.emplace(KeyName(section, asciiLower(l.name)), l.value);
    }
  }
  return values;
}

// The merged line holds the shipped line's bytes; a line end may have been added to the
// shipped text's last line.
bool keepsLine(const std::string& merged, const std::string& shipped) {
  const std::string bytes = shipped.substr(0, shipped.size() - lineEnding(shipped).size());
  if (merged.compare(0, bytes.size(), bytes) != 0) return false;
  const std::string rest = merged.substr(bytes.size());
  return rest.empty() || rest == "\n" || rest == "\r\n";
}

// The line model: pieces that give back the text, and names that read back as themselves.
void checkLines(const std::string& text) {
  std::string joined;
  const std::vector<std::string> lines = splitLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    FUZZ_CHECK(!line.empty());
    FUZZ_CHECK(line.find('\n') == (i + 1 < lines.size() ? line.size() - 1 : line.find('\n')));
    FUZZ_CHECK(line.find('\n') >= line.size() - 1);
    joined += line;
    const IniLine l = classifyIniLine(line);
    FUZZ_CHECK(l.kind == IniLineKind::Other || l.kind == IniLineKind::Section || l.kind == IniLineKind::Key);
    FUZZ_CHECK(trimIniText(l.name) == l.name && trimIniText(l.value) == l.value);
    if (l.kind == IniLineKind::Section) {
      FUZZ_CHECK(l.name.find(']') == std::string::npos && l.value.empty());
      const IniLine back = classifyIniLine("[" + l.name + "]\r\n");
      FUZZ_CHECK(back.kind == IniLineKind::Section && back.name == l.name);
    } else if (l.kind == IniLineKind::Key) {
      FUZZ_CHECK(!l.name.empty() && l.name.find('=') == std::string::npos);
      const IniLine back = classifyIniLine(l.name + "=" + l.value + "\n");
      FUZZ_CHECK(back.kind == IniLineKind::Key && back.name == l.name && back.value == l.value);
    } else {
      FUZZ_CHECK(l.name.empty() && l.value.empty());
    }
  }
  FUZZ_CHECK(joined == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\0');
  const std::string shipped = input.substr(0, cut);
  const std::string local = cut == std::string::npos ? std::string() : input.substr(cut + 1);

  checkLines(shipped);
  checkLines(local);

  std::string merged, error;
  const bool ok = mergeIniText(shipped, local, merged, error);
  if (!ok) {
    FUZZ_CHECK(merged.empty() && !error.empty());
    const bool refusable = shipped.empty() || !checkIniText(shipped, "s").empty() ||
                           !checkIniText(local, "l").empty() || hasNotShippedMark(shipped);
    if (!refusable) std::fprintf(stderr, "refused: %s\n", error.c_str());
    FUZZ_CHECK(refusable);
    return 0;
  }
  FUZZ_CHECK(error.empty());
  FUZZ_CHECK(!hasNotShippedMark(merged));

  std::map<KeyName, std::string> localValues = firstValues(local);
  localValues.erase(KeyName("launcher", "notshipped"));
  const std::map<KeyName, std::string> shippedValues = firstValues(shipped);
  const std::map<KeyName, std::string> mergedValues = firstValues(merged);
  for (const auto& item : localValues) {
    const auto found = mergedValues.find(item.first);
    FUZZ_CHECK(found != mergedValues.end() && found->second == item.second);
  }
  for (const auto& item : shippedValues) {
    if (localValues.count(item.first)) continue;
    const auto found = mergedValues.find(item.first);
    FUZZ_CHECK(found != mergedValues.end() && found->second == item.second);
  }
  if (localValues.empty()) FUZZ_CHECK(merged == shipped);

  // Each shipped line is still there, in order, unless it is a key line the player's value
  // may have replaced.
  const std::vector<std::string> mergedLines = splitLines(merged);
  size_t at = 0;
  std::string section;
  bool inSection = false;
  for (const std::string& line : splitLines(shipped)) {
    const IniLine l = classifyIniLine(line);
    if (l.kind == IniLineKind::Section) {
      inSection = true;
      section = asciiLower(l.name);
    }
    if (l.kind == IniLineKind::Key && inSection && localValues.count(KeyName(section, asciiLower(l.name)))) continue;
    while (at < mergedLines.size() && !keepsLine(mergedLines[at], line)) ++at;
    FUZZ_CHECK(at < mergedLines.size());
    ++at;
  }

  std::string second, secondError;
  FUZZ_CHECK(mergeIniText(shipped, local, second, secondError) && second == merged);
  std::string again, againError;
  FUZZ_CHECK(mergeIniText(merged, local, again, againError) && again == merged);
  return 0;
}
