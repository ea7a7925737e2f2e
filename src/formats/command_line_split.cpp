/*
 * Cuts a command line in one pass from left to right, carrying a position that ends just past
 * whatever was read last. splitCommandLine takes the program name first, then skips blanks and
 * collects arguments until the line is used up. Name and arguments have separate helpers because
 * their quote and backslash rules differ.
 */
#include "formats/command_line_split.h"

namespace {

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The program name is a path: quotes only group, backslashes are never special.
std::wstring programName(const std::wstring& line, size_t* at) {
  size_t i = 0;
  std::wstring name;
  if (!line.empty() && line[0] == L'"') {
    const size_t close = line.find(L'"', 1);
    name = line.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
    i = close == std::wstring::npos ? line.size() : close + 1;
  } else {
    while (i < line.size() && !isBlank(line[i])) name += line[i++];
  }
  *at = i;
  return name;
}

// One argument from line[*at] (not a blank); *at ends past it.
std::wstring nextArgument(const std::wstring& line, size_t* at) {
  std::wstring arg;
  bool quoted = false;
  size_t i = *at;
  while (i < line.size() && (quoted || !isBlank(line[i]))) {
    const wchar_t c = line[i];
    if (c == L'\\') {
      size_t end = i;
      while (end < line.size() && line[end] == L'\\') ++end;
      const size_t count = end - i;
      const bool beforeQuote = end < line.size() && line[end] == L'"';
      // Three backslashes before a quote append one here and a literal quote below; four append
      // two and leave the quote for the next turn, where it switches quoting.
      arg.append(beforeQuote ? count / 2 : count, L'\\');
      if (beforeQuote && count % 2 == 1) {
        arg += L'"';
        ++end;
      }
      i = end;
    } else if (c == L'"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
        arg += L'"';
        quoted = false;
        i += 2;
      } else {
        quoted = !quoted;
        ++i;
      }
    } else {
      arg += c;
      ++i;
    }
  }
  *at = i;
  return arg;
}

}  // namespace

std::vector<std::wstring> splitCommandLine(const std::wstring& line) {
  size_t at = 0;
  std::vector<std::wstring> out{programName(line, &at)};
  for (;;) {
    while (at < line.size() && isBlank(line[at])) ++at;
    // Tested after the blanks are skipped, so trailing blanks add no empty argument, while a lone
    // pair of quotes still gives one.
    if (at == line.size()) break;
    out.push_back(nextArgument(line, &at));
  }
  return out;
}
