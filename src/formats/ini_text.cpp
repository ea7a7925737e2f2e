/*
 * Merges the player's INI values into a shipped INI text by editing a list of raw lines, so lines
 * that need no change keep their bytes. mergeIniText checks both texts, collects the entries of
 * the local one, applies them one by one to the split shipped text, then joins the lines and looks
 * every entry up again before it hands out the result. Editing and lookup both go through
 * classifyIniLine, so they agree on what counts as a header or a key. No state is kept between
 * calls.
 */
#include "formats/ini_text.h"

#include <set>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<LocalEntry> collectLocalEntries(const std::string& local) {
  std::vector<LocalEntry> entries;
  std::set<std::string> seen;
  // A separate flag, because a header like "[]" gives an empty section name and still opens a
  // section.
  bool inSection = false;
  std::string section;
  for (const std::string& line : splitLines(local)) {
    const IniLine l = classifyIniLine(line);
    if (l.kind == IniLineKind::Section) {
      inSection = true;
      section = l.name;
    } else if (l.kind == IniLineKind::Key && inSection) {
      const std::string lowerSection = asciiLower(section);
      const std::string lowerKey = asciiLower(l.name);
      if (lowerSection == "launcher" && lowerKey == "notshipped") continue;  // never carried over
      // A name cannot hold LF, since lines are cut there, so the joined text is unambiguous: "a" +
      // "bc" and "ab" + "c" stay different.
      if (!seen.insert(lowerSection + '\n' + lowerKey).second) continue;    // first one counts
      entries.push_back({section, l.name, l.value});
    }
  }
  return entries;
}

namespace {

// Index of the first header of that section, or lines.size().
size_t findSection(const std::vector<std::string>& lines, const std::string& lowerSection) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const IniLine l = classifyIniLine(lines[i]);
    if (l.kind == IniLineKind::Section && asciiLower(l.name) == lowerSection) return i;
  }
  return lines.size();
}

// Changes at most one existing value or adds one key, working on the first section of that name.
// The section is searched afresh for each entry because earlier insertions shift the indexes.
void putEntry(std::vector<std::string>& lines, const LocalEntry& entry, const std::string& base) {
  const size_t header = findSection(lines, asciiLower(entry.section));
  if (header == lines.size()) {
    // Without this, a last line with no line end would run together with the new header.
    if (!lines.empty() && lineEnding(lines.back()).empty()) lines.back() += base;
    lines.push_back("[" + entry.section + "]" + base);
    lines.push_back(entry.key + "=" + entry.value + base);
    return;
  }
  size_t end = header + 1;  // one past the section's last line
  while (end < lines.size() && classifyIniLine(lines[end]).kind != IniLineKind::Section) ++end;

  const std::string lowerKey = asciiLower(entry.key);
  for (size_t i = header + 1; i < end; ++i) {
    const IniLine l = classifyIniLine(lines[i]);
    if (l.kind != IniLineKind::Key || asciiLower(l.name) != lowerKey) continue;
    // The comparison is on trimmed values, so "Key = 5" stays as it is when the local value is
    // "5".
    if (l.value == entry.value) return;  // the line keeps its exact bytes
    std::string ending = lineEnding(lines[i]);
    // A replaced line loses its indentation and the blanks around "=", but keeps the shipped
    // spelling of the key and its own line end.
    lines[i] = l.name + "=" + entry.value + (ending.empty() ? base : ending);
    return;
  }

  // After the last line that is not blank, so that blank lines separating sections stay after it.
  size_t after = header;
  // With the header at 0, a key at 1 and a blank line at 2, after is 1 and the new line goes in at
  // 2. Comment lines count as not blank; a section with nothing in it gets the key right below its
  // header.
  for (size_t i = header + 1; i < end; ++i)
    if (!trimIniText(lines[i]).empty()) after = i;
  if (lineEnding(lines[after]).empty()) lines[after] += base;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(after + 1),
               entry.key + "=" + entry.value + base);
}

}  // namespace

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // "a\nb" gives "a\n" and "b", while "a\n" gives one piece and empty text none. Joining the
  // pieces restores the text exactly, which the merge depends on.
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    size_t end = lf == std::string::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

std::string lineEnding(const std::string& line) {
  if (line.empty() || line.back() != '\n') return std::string();
  if (line.size() >= 2 && line[line.size() - 2] == '\r') return "\r\n";
  return "\n";
}

std::string trimIniText(const std::string& line) {
  size_t begin = 0;
  while (begin < line.size() && isBlank(line[begin])) ++begin;
  size_t end = line.size();
  while (end > begin && (isBlank(line[end - 1]) || line[end - 1] == '\r' || line[end - 1] == '\n'))
    --end;
  return line.substr(begin, end - begin);
}

// A line that fits neither form stays Other with empty name and value, so callers pass over it.
// Only a leading ';' makes a comment: in "a=1 ; x" the value is "1 ; x".
IniLine classifyIniLine(const std::string& line) {
  IniLine result;
  const std::string t = trimIniText(line);
  if (t.empty() || t[0] == ';') return result;
  if (t[0] == '[') {
    // Text after the first ']' is ignored; a '[' line without one is not a header, even if it
    // contains '='.
    const size_t close = t.find(']');
    if (close == std::string::npos) return result;
    result.kind = IniLineKind::Section;
    result.name = trimIniText(t.substr(1, close - 1));
    return result;
  }
  // The first '=' splits the line, so "url=a=b" has the value "a=b".
  const size_t eq = t.find('=');
  if (eq == std::string::npos) return result;
  std::string name = trimIniText(t.substr(0, eq));
  if (name.empty()) return result;
  result.kind = IniLineKind::Key;
  result.name = name;
  result.value = trimIniText(t.substr(eq + 1));
  return result;
}

bool findIniValue(const std::string& text, const std::string& section, const std::string& key,
                  std::string& value) {
  const std::string lowerSection = asciiLower(section);
  const std::string lowerKey = asciiLower(key);
  bool wanted = false;
  for (const std::string& line : splitLines(text)) {
    const IniLine l = classifyIniLine(line);
    if (l.kind == IniLineKind::Section) {
      // Recomputed at every header, so a later section with the same name is searched too when the
      // first lacks the key.
      wanted = asciiLower(l.name) == lowerSection;
    } else if (l.kind == IniLineKind::Key && wanted && asciiLower(l.name) == lowerKey) {
      value = l.value;
      return true;
    }
  }
  return false;
}

bool hasNotShippedMark(const std::string& text) {
  std::string value;
  return findIniValue(text, "Launcher", "NotShipped", value) && value == "1";
}

std::string checkIniText(const std::string& text, const std::string& label) {
  if (text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') ||
                           (text[0] == '\xFE' && text[1] == '\xFF')))
    return label + " file is UTF-16";
  // This also catches UTF-16 without a byte-order mark when it holds ASCII characters, as each of
  // those carries a zero byte.
  if (text.find('\0') != std::string::npos) return label + " file has a NUL byte";
  return std::string();
}

bool mergeIniText(const std::string& shipped, const std::string& local, std::string& merged,
                  std::string& error) {
  // Cleared before the inputs are read, so merged must not be the same string as shipped or local.
  // On failure it stays empty and error says why.
  merged.clear();
  error = checkIniText(shipped, "the shipped");
  if (error.empty()) error = checkIniText(local, "the local");
  if (!error.empty()) return false;
  if (shipped.empty()) {
    error = "the shipped file is empty";
    return false;
  }

  const std::vector<LocalEntry> entries = collectLocalEntries(local);
  std::vector<std::string> lines = splitLines(shipped);
  // Added lines use the first line end found in the shipped text, or CRLF when it has none.
  std::string base = "\r\n";
  for (const std::string& line : lines) {
    if (!lineEnding(line).empty()) {
      base = lineEnding(line);
      break;
    }
  }
  for (const LocalEntry& entry : entries) putEntry(lines, entry, base);

  std::string text;
  for (const std::string& line : lines) text += line;

  // Reading back uses the same lookup as other callers, so a value that they would not find fails
  // the merge here.
  for (const LocalEntry& entry : entries) {
    std::string value;
    if (!findIniValue(text, entry.section, entry.key, value) || value != entry.value) {
      error = "the merged text does not read back: [" + entry.section + "] " + entry.key;
      return false;
    }
  }
  // Local marks were already left out, so a mark found here came with the shipped text.
  if (hasNotShippedMark(text)) {
    error = "the mark is still in the merged text";
    return false;
  }
  merged.swap(text);
  return true;
}
