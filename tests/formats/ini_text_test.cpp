// The byte model of INI text and the merge. Pure code, built for Windows and natively: every
// expectation is byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "formats/ini_text.h"

namespace {

// tests/formats/fixtures/<name>; under wine the source tree is seen through drive Z:.
std::string iniFixture(const std::string& name) {
  std::string path = __FILE__;
  path = path.substr(0, path.find_last_of("/\\")) + "/fixtures/" + name;
#ifdef _WIN32
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
#endif
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string show(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n\n";
    else if (c < 0x20 || c >= 0x7f) out += formatString("\\x%02x", c);
    else out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

TEST(IniText, LinesEndingsAndTrim) {
  EXPECT_TRUE(splitLines("").empty());
  EXPECT_EQ(splitLines("a\r\nb\n\nc"), (std::vector<std::string>{"a\r\n", "b\n", "\n", "c"}));
  EXPECT_EQ(splitLines("a\n"), (std::vector<std::string>{"a\n"}));
  EXPECT_EQ(splitLines("a\rb"), (std::vector<std::string>{"a\rb"}));  // CR alone ends nothing
  EXPECT_EQ(lineEnding("x\r\n"), "\r\n");
  EXPECT_EQ(lineEnding("x\n"), "\n");
  EXPECT_EQ(lineEnding("x"), "");
  EXPECT_EQ(lineEnding("\r"), "");
  EXPECT_EQ(trimIniText(" \t k = v \t\r\n"), "k = v");
  EXPECT_EQ(trimIniText("\r\n"), "");
  EXPECT_EQ(trimIniText("\xa1\xa1 x"), "\xa1\xa1 x");  // only blanks and tabs are blanks
}

TEST(IniText, ClassifyTable) {
  struct Case {
    const char* line;
    int kind;
    const char* name;
    const char* value;
  } cases[] = {
      {"", 0, "", ""},
      {"   \r\n", 0, "", ""},
      {"; k=v", 0, "", ""},
      {"  ;[Section]", 0, "", ""},
      {"#k=v", 2, "#k", "v"},  // "#" is not a comment character
      {"[Graphics]\r\n", 1, "Graphics", ""},
      {"  [ Sound ] ; after the bracket\n", 1, "Sound", ""},
      {"[a]b]", 1, "a", ""},
      {"[open", 0, "", ""},
      {"[]", 1, "", ""},
      {"\tKey\t=\tV a l \r\n", 2, "Key", "V a l"},
      {"k==v=", 2, "k", "=v="},
      {"k=", 2, "k", ""},
      {" = v", 0, "", ""},
      {"no equals", 0, "", ""},
      {"\xb0\xa1=\xc4\xe3", 2, "\xb0\xa1", "\xc4\xe3"},
  };
  for (const Case& c : cases) {
    const IniLine l = classifyIniLine(c.line);
    EXPECT_EQ(static_cast<int>(l.kind), c.kind) << c.line;
    EXPECT_EQ(l.name, c.name) << c.line;
    EXPECT_EQ(l.value, c.value) << c.line;
  }
}

TEST(IniText, FindValueAndMark) {
  const std::string text = "Top=0\n[A]\nk=1\n[B]\nk=2\n[a]\nk=3\nj=4\n";
  struct Case {
    const char* section;
    const char* key;
    bool found;
    const char* value;
  } cases[] = {
      {"A", "k", true, "1"},  {"a", "K", true, "1"},  // first match counts
      {"A", "j", true, "4"},                          // a later block of the same section
      {"B", "k", true, "2"},  {"", "Top", false, ""}, // keys before any header never match
      {"C", "k", false, ""},
  };
  for (const Case& c : cases) {
    std::string value = "untouched";
    EXPECT_EQ(findIniValue(text, c.section, c.key, value), c.found) << c.section << " " << c.key;
    if (c.found) {
      EXPECT_EQ(value, c.value);
    }
  }

  struct Mark {
    const char* text;
    bool marked;
  } marks[] = {
      {"[Launcher]\r\nNotShipped=1\r\n", true},
      {"[launcher]\nnotshipped = 1 \n", true},
      {"[Launcher]\nNotShipped=01\n", false},
      {"[Launcher]\nNotShipped=\n", false},
      {"NotShipped=1\n[Launcher]\n", false},
      {"[Other]\nNotShipped=1\n", false},
      {"[Launcher]\nNotShipped=0\n[Launcher]\nNotShipped=1\n", false},
  };
  for (const Mark& m : marks) EXPECT_EQ(hasNotShippedMark(m.text), m.marked) << m.text;
}

// Shipped and local files under fixtures/, merged byte for byte (or refused).
TEST(IniMerge, FixtureTable) {
  struct Case {
    const char* name;
    const char* error;  // empty: <name>.merged.ini is the result
  } cases[] = {
      // GBK comments, LF base line end against a CR LF local file, unterminated last line,
      // keys matched regardless of case, a new section, the mark dropped.
      {"exact", ""},
      // CR LF and LF lines mixed: each replaced line keeps its own ending, new lines take the
      // first line's; a replaced line loses its indentation, an equal one keeps its blanks;
      // new keys go before the blank lines ending their section; GBK in a new section name.
      {"gbk-mixed-ends", ""},
      // A UTF-8 byte-order mark stays; it makes the first line no header (as for the
      // system's own reader), so the local key of that section comes in a new one.
      {"utf8-bom", ""},
      // A UTF-16 file is never taken as 8-bit text.
      {"utf16-bom", "the shipped file is UTF-16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shipped = iniFixture(std::string(c.name) + ".shipped.ini");
    const std::string local = iniFixture(std::string(c.name) + ".local.ini");
    ASSERT_FALSE(shipped.empty());
    ASSERT_FALSE(local.empty());
    std::string merged = "stale", error;
    const bool ok = mergeIniText(shipped, local, merged, error);
    if (*c.error) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, c.error);
      EXPECT_TRUE(merged.empty());
      continue;
    }
    ASSERT_TRUE(ok) << error;
    const std::string expected = iniFixture(std::string(c.name) + ".merged.ini");
    EXPECT_EQ(show(merged), show(expected));
    EXPECT_FALSE(hasNotShippedMark(merged));
  }
}

TEST(IniMerge, RulesTable) {
  struct Case {
    const char* what;
    std::string shipped, local;
    const char* merged;  // null: refused with error
    const char* error;
  } cases[] = {
      {"UTF-16 LE shipped", std::string("\xFF\xFE[\0A\0]\0", 8), "[A]\nk=1\n", nullptr,
       "the shipped file is UTF-16"},
      {"UTF-16 BE shipped", std::string("\xFE\xFF\0[\0A\0]", 8), "", nullptr, "the shipped file is UTF-16"},
      {"UTF-16 local", "[A]\n", "\xFF\xFE[\0", nullptr, "the local file is UTF-16"},
      {"NUL in local", "[A]\n", std::string("[A]\nk=\0\n", 7), nullptr, "the local file has a NUL byte"},
      {"NUL in shipped", std::string("[A]\0\n", 5), "", nullptr, "the shipped file has a NUL byte"},
      {"shipped checked first", "\xFF\xFE", "\xFE\xFF", nullptr, "the shipped file is UTF-16"},
      {"empty shipped", "", "[A]\nk=1\n", nullptr, "the shipped file is empty"},
      {"shipped with the mark", "[Launcher]\nNotShipped=1\n", "[A]\nk=1\n", nullptr,
       "the mark is still in the merged text"},
      {"one byte FF is no UTF-16", "\xFF", "", "\xFF", nullptr},
      {"empty local", "[A]\r\n k = 1 \r\n\r\n", "", "[A]\r\n k = 1 \r\n\r\n", nullptr},
      {"only the mark local", "[A]\nk=1\n", "[Launcher]\nNotShipped=1\n", "[A]\nk=1\n", nullptr},
      {"the mark in other case is not carried", "[A]\n", "[LAUNCHER]\nnotshipped=1\n", "[A]\n", nullptr},
      {"first of a duplicate local key", "[A]\nk=0\n", "[A]\nk=1\nK=2\n[a]\nk=3\n", "[A]\nk=1\n", nullptr},
      {"local key before any header ignored", "[A]\nk=0\n", "k=9\n[A]\nj=1\n", "[A]\nk=0\nj=1\n", nullptr},
      {"equal value keeps the line", "[A]\n  k = v ; x\t\n", "[a]\nK=v ; x\n", "[A]\n  k = v ; x\t\n", nullptr},
      {"changed value: shipped key, own end", "[A]\r\n  Key = 1 \n", "[A]\r\nkey=2\r\n", "[A]\r\nKey=2\n",
       nullptr},
      {"new key before the blank lines", "[A]\nk=1\n\n \n[B]\n", "[A]\nn=2\n", "[A]\nk=1\nn=2\n\n \n[B]\n",
       nullptr},
      {"new key after a comment", "[A]\nk=1\n; c\n\n", "[A]\nn=2\n", "[A]\nk=1\n; c\nn=2\n\n", nullptr},
      {"new key into an all-blank section", "[A]\n\n\n[B]\n", "[A]\nn=2\n", "[A]\nn=2\n\n\n[B]\n", nullptr},
      {"new key after an unterminated last line", "[A]\r\nk=1", "[A]\nn=2\n", "[A]\r\nk=1\r\nn=2\r\n",
       nullptr},
      {"no line end anywhere: CR LF", "[A]", "[A]\nn=2\n[B]\nm=3\n", "[A]\r\nn=2\r\n[B]\r\nm=3\r\n", nullptr},
      {"header with text after the bracket", "[A] ; note\nk=1\n", "[a]\nk=2\n", "[A] ; note\nk=2\n", nullptr},
      {"the first block of a section takes the key", "[A]\nx=1\n[B]\n[A]\nk=0\n", "[A]\nk=5\n",
       "[A]\nx=1\nk=5\n[B]\n[A]\nk=0\n", nullptr},
      {"shipped keys before any header are no match", "k=1\n[A]\n", "[A]\nk=2\n", "k=1\n[A]\nk=2\n", nullptr},
      {"two keys of a new section", "[A]\n", "[N]\nx=1\n[n]\ny=2\n", "[A]\n[N]\nx=1\ny=2\n", nullptr},
      {"hash is no comment", "[A]\n#k=1\n", "[A]\n#k=2\n", "[A]\n#k=2\n", nullptr},
      {"an empty local value", "[A]\nk=1\n", "[A]\nk=\n", "[A]\nk=\n", nullptr},
      {"GBK bytes in keys and values", "[\xb0\xa1]\n\xc4\xe3=1\n", "[\xb0\xa1]\n\xc4\xe3=\xba\xc3\n",
       "[\xb0\xa1]\n\xc4\xe3=\xba\xc3\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string merged, error;
    const bool ok = mergeIniText(c.shipped, c.local, merged, error);
    if (!c.merged) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, c.error);
      continue;
    }
    EXPECT_TRUE(ok) << error;
    EXPECT_EQ(show(merged), show(c.merged));
  }
}

TEST(IniMerge, CheckIniTextLabels) {
  EXPECT_EQ(checkIniText("[A]\n", "the local"), "");
  EXPECT_EQ(checkIniText("", "the local"), "");
  EXPECT_EQ(checkIniText("\xFE\xFF", "x"), "x file is UTF-16");
  EXPECT_EQ(checkIniText(std::string("a\0", 2), "the shipped"), "the shipped file has a NUL byte");
}
