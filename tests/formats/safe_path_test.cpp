/*
 * Checks from one table which relative paths isSafeRelativePath() accepts, covering path
 * structure, device names, characters and length.
 */
#include <gtest/gtest.h>

#include "formats/safe_path.h"

TEST(SafePath, Table) {
  struct Case { std::string path; bool safe; };
  // Device names are refused in any case and with any extension, even with a blank before the dot,
  // but com10 and lpt0 are ordinary names. The length limit is inclusive at 240. The last row
  // passes its length, or the string would end at the zero byte.
  const Case cases[] = {
      {"data/a.txt", true},     {"data\\a.txt", false},   {"/data/a.txt", false},
      {"data//a.txt", false},   {"data/", false},         {"../a.txt", false},
      {"data/../a.txt", false}, {"a..b.txt", false},      {"CON", false},
      {"con.txt", false},       {"data/Com1.log", false}, {"con .txt", false},
      {"com10.txt", true},      {"console.txt", true},    {"lpt0", true},
      {"data/a.", false},       {"data/a ", false},       {"data/.hidden", true},
      {"./a", false},           {"a/./b", false},         {"conout$.x", false},
      {"C:/a", false},          {"a*b", false},           {"a?b", false},
      {"a\"b", false},          {"a<b", false},           {"a>b", false},
      {"a|b", false},           {"a\tb", false},          {"a\x7f", false},
      {"\xe4\xb8\xad.txt", false}, {"", false},           {"a b/c d.txt", true},
      {std::string(240, 'a'), true}, {std::string(241, 'a'), false},
      {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isSafeRelativePath(c.path), c.safe) << c.path;
}
