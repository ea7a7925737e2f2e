#include "formats/command_line_split.h"

#include <gtest/gtest.h>

namespace {

std::string shown(const std::wstring& w) {
  std::string out;
  for (wchar_t c : w) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

using Args = std::vector<std::wstring>;

void expectSplits(const std::wstring& line, const Args& expected) {
  EXPECT_EQ(splitCommandLine(line), expected) << shown(line);
}

}  // namespace

// The documented examples of argument parsing, after a program name.
TEST(CommandLineSplit, DocumentedArgumentExamples) {
  const struct {
    std::wstring line;
    Args args;
  } cases[] = {
      {LR"(p "a b c" d e)", {L"a b c", L"d", L"e"}},
      {LR"(p "abc" d e)", {L"abc", L"d", L"e"}},
      {LR"(p "ab\"c" "\\" d)", {LR"(ab"c)", LR"(\)", L"d"}},
      {LR"(p a\\\b d"e f"g h)", {LR"(a\\\b)", L"de fg", L"h"}},
      {LR"(p a\\b d"e f"g h)", {LR"(a\\b)", L"de fg", L"h"}},
      {LR"(p a\\\"b c d)", {LR"(a\"b)", L"c", L"d"}},
      {LR"(p a\\\\"b c" d e)", {LR"(a\\b c)", L"d", L"e"}},
      // Two quotes inside quotes: one quote, and the quoting ends there.
      {LR"(p a"b"" c d)", {LR"(ab")", L"c", L"d"}},
  };
  for (const auto& c : cases) {
    Args expected{L"p"};
    expected.insert(expected.end(), c.args.begin(), c.args.end());
    expectSplits(c.line, expected);
  }
}

TEST(CommandLineSplit, BlanksQuotesAndBackslashes) {
  const struct {
    std::wstring line;
    Args expected;
  } cases[] = {
      {L"p \t a\t\tb   ", {L"p", L"a", L"b"}},           // runs of blanks, none at the end
      {L"p a\nb\rc", {L"p", L"a\nb\rc"}},                // only space and tab separate
      {LR"(p "" "")", {L"p", L"", L""}},                 // empty arguments survive
      {LR"(p a ")", {L"p", L"a", L""}},                  // a lone quote at the end
      {LR"(p "x  y)", {L"p", L"x  y"}},                  // unclosed: the rest is the argument
      {LR"(p "a""b")", {L"p", LR"(a"b)"}},
      {LR"(p """)", {L"p", LR"(")"}},
      {LR"(p a\"b \\\\)", {L"p", LR"(a"b)", LR"(\\\\)"}},  // odd before a quote; none after
      {LR"(p \\server\share\ x\)", {L"p", LR"(\\server\share\)", LR"(x\)"}},
      // The known trap: a quoted folder ending in a backslash swallows its closing quote.
      {LR"(p /lnk-dir "C:\A B\" next)", {L"p", L"/lnk-dir", LR"(C:\A B" next)"}},
      {LR"(p /lnk-dir "C:\A B\\" next)", {L"p", L"/lnk-dir", LR"(C:\A B\)", L"next"}},
      {L"p \u4e2d\u6587 \"\u00e9 x\"", {L"p", L"\u4e2d\u6587", L"\u00e9 x"}},
  };
  for (const auto& c : cases) expectSplits(c.line, c.expected);
}

// The program name is a path: quotes only group it, backslashes stay as they are.
TEST(CommandLineSplit, ProgramName) {
  const struct {
    std::wstring line;
    Args expected;
  } cases[] = {
      {L"", {L""}},
      {L"KVLauncher.exe", {L"KVLauncher.exe"}},
      {L" /update-only", {L"", L"/update-only"}},  // a leading blank: an empty name
      {LR"("C:\Program Files\KV\KVLauncher.exe" /update-only)",
       {LR"(C:\Program Files\KV\KVLauncher.exe)", L"/update-only"}},
      {LR"("C:\Games\KV.exe"/repair)", {LR"(C:\Games\KV.exe)", L"/repair"}},
      {LR"("C:\dir\" x)", {LR"(C:\dir\)", L"x"}},
      {LR"(C:\a"b c" d)", {LR"(C:\a"b)", L"c d"}},  // a quote inside the name is kept
      {LR"(123\"abc" d e)", {LR"(123\"abc")", L"d", L"e"}},
      {LR"("C:\no end x)", {LR"(C:\no end x)"}},
      {LR"("" a)", {L"", L"a"}},
  };
  for (const auto& c : cases) expectSplits(c.line, c.expected);
}
