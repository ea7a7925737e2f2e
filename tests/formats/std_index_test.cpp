/*
 * Checks the text index that pairs HD files with smaller standard versions, and its use on a
 * manifest. parseStdIndex turns the text into records and group sizes; applyStandardChoice then
 * rewrites the manifest entries of the groups set to standard and appends their companion files,
 * noting in a StandardSwap what it changed. installSize gives the resulting size on disk.
 */
#include <gtest/gtest.h>

#include "formats/std_index.h"

namespace {

// H serves as the HD digest, S as the standard one and C as a companion's. They are lower-case
// because the parser refuses upper-case digits.
const std::string H(64, 'a');
const std::string S(64, 'b');
const std::string C(64, 'c');

// The default flags matter: "-" is what lets applyStandardChoice switch an entry.
ManifestFile entry(const std::string& path, const std::string& digest, uint64_t size, const std::string& flags = "-") {
  return makeManifestFile(digest, size, flags, path);
}

// Lets each file through, so the group choice and the flags alone decide what is switched.
bool anyPackable(const ManifestFile&) { return true; }

}  // namespace

TEST(StdIndexText, ParseTable) {
  struct Case {
    const char* what;
    std::string text;
    std::string error;  // empty: accepted
  };
  const std::string r = "r 1 " + H + " 100 " + S + " 40 char/a.dds";
  const Case cases[] = {
      {"empty text", "", "not an KVSTD 1 file, or cut off"},
      {"only blank lines", "\n\r\n\n", "not an KVSTD 1 file, or cut off"},
      {"wrong header", "KVSTD 2\nend\n", "not an KVSTD 1 file, or cut off"},
      {"cut off before end", "KVSTD 1\n" + r + "\n", "not an KVSTD 1 file, or cut off"},
      {"header and end only", "KVSTD 1\nend\n", ""},
      {"CRLF lines", "KVSTD 1\r\n" + r + "\r\nend\r\n", ""},
      {"group with trailing blank", "KVSTD 1\ngroup 1 100 40 \nend\n", ""},
      {"group with label", "KVSTD 1\ngroup 2 100 40 maps\nend\n", ""},
      {"group without trailing blank", "KVSTD 1\ngroup 1 100 40\nend\n", "line 2: bad group line"},
      {"group number 4", "KVSTD 1\ngroup 4 100 40 x\nend\n", "line 2: bad group line"},
      {"group size not a number", "KVSTD 1\ngroup 1 1x 40 x\nend\n", "line 2: bad group line"},
      {"group size of 20 digits", "KVSTD 1\ngroup 1 12345678901234567890 40 x\nend\n", "line 2: bad group line"},
      {"upper-case digest", "KVSTD 1\nr 1 " + std::string(64, 'A') + " 100 " + S + " 40 a\nend\n",
       "line 2: bad r line"},
      {"short digest", "KVSTD 1\nr 1 " + H.substr(1) + " 100 " + S + " 40 a\nend\n", "line 2: bad r line"},
      {"r without path", "KVSTD 1\nr 1 " + H + " 100 " + S + " 40\nend\n", "line 2: bad r line"},
      {"r with unsafe path", "KVSTD 1\nr 1 " + H + " 100 " + S + " 40 ../x\nend\n", "line 2: bad r line"},
      {"r group 0", "KVSTD 1\nr 0 " + H + " 100 " + S + " 40 a\nend\n", "line 2: bad r line"},
      {"a line", "KVSTD 1\n" + r + "\na 1 " + C + " 7 char/a.std\nend\n", ""},
      {"a with bad size", "KVSTD 1\n" + r + "\na 1 " + C + " -7 char/a.std\nend\n", "line 3: bad a line"},
      {"a without path", "KVSTD 1\n" + r + "\na 1 " + C + " 7\nend\n", "line 3: bad a line"},
      {"line numbers skip blank lines", "\n\nKVSTD 1\n\n" + r + "\n\n\nr 1 x\nend\n", "line 3: bad r line"},
      {"unknown lines ignored", "KVSTD 1\nhello\nrr 1\ngroupx\nend\n", ""},
      {"bad base ignored", "KVSTD 1\nbase x\nend\n", ""},
  };
  for (const Case& c : cases) {
    StdIndex index;
    std::string error;
    const bool ok = parseStdIndex(c.text, index, error);
    EXPECT_EQ(ok, c.error.empty()) << c.what;
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error) << c.what;
    }
  }
}

TEST(StdIndexText, KeepsFields) {
  StdIndex index;
  std::string error;
  // Groups are numbered from 1 in the text and from 0 in memory, so group 3 lands in slot 2. A
  // path runs to the end of its line, blanks included, and the last line needs no line break.
  ASSERT_TRUE(parseStdIndex("KVSTD 1\nbase 42\ngroup 3 900 300 effects\nr 3 " + H + " 100 " + S +
                                " 40 fx/a b.dds\na 3 " + C + " 7 fx/a.std\nend",
                            index, error))
      << error;
  EXPECT_EQ(index.base, 42u);
  EXPECT_EQ(index.hdBytes[2], 900u);
  EXPECT_EQ(index.standardBytes[2], 300u);
  ASSERT_EQ(index.records.size(), 2u);
  EXPECT_EQ(index.records[0].kind, 'r');
  EXPECT_EQ(index.records[0].group, 2);
  EXPECT_EQ(index.records[0].path, "fx/a b.dds");
  EXPECT_EQ(index.records[0].hdSize, 100u);
  EXPECT_EQ(index.records[0].standardSize, 40u);
  EXPECT_EQ(index.records[1].kind, 'a');
  EXPECT_EQ(index.records[1].hdDigest, "");
  EXPECT_EQ(index.records[1].standardDigest, C);
}

TEST(StdIndexChoice, SwitchesStandardGroupsOnly) {
  StdIndex index;
  std::string error;
  // An a line follows the r line of the file it accompanies, in the same group.
  ASSERT_TRUE(parseStdIndex("KVSTD 1\nr 1 " + H + " 100 " + S + " 40 Char/A.dds\na 1 " + C +
                                " 7 char/a.std\nr 2 " + H + " 100 " + S + " 40 map/m.dds\na 2 " + C +
                                " 7 map/m.std\nr 1 " + H + " 100 " + S + " 40 char/flagged.dds\na 1 " + C +
                                " 7 char/flagged.std\nend\n",
                            index, error));
  PatchManifest m;
  m.files = {entry("Char/A.dds", H, 100), entry("map/m.dds", H, 100), entry("char/flagged.dds", H, 100, "x")};
  // One entry per group, starting with group 1: 0 asks for standard, 1 for HD.
  const int choice[3] = {0, 1, 1};
  StandardSwap swap;
  unsigned switched = 0, added = 0;
  // The first entry is switched in place and its companion appended as index 3, so indexes of
  // existing entries stay valid. StandardSwap refers to files by these indexes; reordering m.files
  // afterwards would make it point at the wrong ones.
  applyStandardChoice(m, index, choice, &swap, switched, added, anyPackable);
  EXPECT_EQ(switched, 1u);
  EXPECT_EQ(added, 1u);
  ASSERT_EQ(m.files.size(), 4u);
  EXPECT_EQ(m.files[0].sha256, S);
  EXPECT_EQ(m.files[0].size, 40u);
  EXPECT_EQ(m.files[1].sha256, H);  // group 2 is HD
  EXPECT_EQ(m.files[2].sha256, H);  // flags other than "-" stay HD, and without companions
  EXPECT_EQ(m.files[3].key, "char/a.std");
  // The original digest and size are kept here, since the manifest entry now holds the standard
  // ones.
  EXPECT_EQ(swap.hdOf.at(0), std::make_pair(H, uint64_t(100)));
  EXPECT_EQ(swap.companionOf.at(3), 0u);
  EXPECT_EQ(swap.standardFiles, (std::set<size_t>{0, 3}));
}

// Two paths share content H, so its 100 bytes count once: 100 + 5 = 105.
TEST(StdIndexChoice, InstallSizeCountsOneContentOnce) {
  EXPECT_EQ(installSize({entry("a", H, 100), entry("b", H, 100), entry("c", S, 5)}), 105u);
  EXPECT_EQ(installSize({}), 0u);
}
