// INI text as bytes: lines, their classification, lookups and the merge of a shipped file
// with the player's local keys. Never decodes the text (GBK comments pass through) and
// never touches the file system: safe on any thread.
#pragma once
#include <string>
#include <vector>

#include "base/text.h"  // asciiLower: only A-Z are folded

enum class IniLineKind {
  Other,    // blank, comment, unrecognised
  Section,  // a section header
  Key,      // a key line
};

struct IniLine {
  IniLineKind kind = IniLineKind::Other;
  std::string name;    // section name or key, trimmed, case kept
  std::string value;   // key value, trimmed; empty for the other kinds
};

// Pieces that end with LF (the LF belongs to the piece); the last may lack it.
std::vector<std::string> splitLines(const std::string& text);
// "\r\n", "\n" or "" (only a last line can have none).
std::string lineEnding(const std::string& line);
// Without leading blanks/tabs and without trailing blanks, tabs, CR and LF.
std::string trimIniText(const std::string& line);
IniLine classifyIniLine(const std::string& line);

// A key line inside a section, as written.
struct LocalEntry {
  std::string section;  // as written in its header
  std::string key;
  std::string value;
};
// The first line of every (section, key) in sections (ASCII case ignored), in file order;
// the [Launcher] NotShipped mark is left out.
std::vector<LocalEntry> collectLocalEntries(const std::string& text);

// The first key line in a section of that name (ASCII case ignored); keys before the first
// header never match.
bool findIniValue(const std::string& text, const std::string& section, const std::string& key,
                  std::string& value);
// [Launcher] NotShipped is exactly "1": the launcher wrote the file, the server did not ship it.
bool hasNotShippedMark(const std::string& text);

// Empty when the text is 8-bit INI text; else "<label> file is UTF-16" or
// "<label> file has a NUL byte".
std::string checkIniText(const std::string& text, const std::string& label);

// The shipped text byte for byte, with the local keys' values put in and the local keys and
// sections it lacks added; the mark is never carried over. All or nothing.
bool mergeIniText(const std::string& shipped, const std::string& local, std::string& merged,
                  std::string& error);
