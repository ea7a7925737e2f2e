/*
 * Checks the text index of the packs in both directions, parsePackIndex for reading and
 * formatPackIndex for writing. Damage counts on two levels: a wrong header or a last line other
 * than "end" fails the whole parse and keeps nothing, while a bad line in between is skipped and
 * the rest still counts. summary() flattens a parse result into one string, so a table row can
 * state everything it expects as a literal. The last test writes an index and parses it back.
 */
#include <gtest/gtest.h>

#include "formats/pack_index.h"

namespace {

// Both have the form of a digest, 64 lower-case hex digits. G varies its digits, so a shifted or
// reordered digest would show in a comparison, which H could not reveal.
const std::string H(64, 'a');
const std::string G = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// "names=0,3 entries=key@pack:offset+size" for comparing what a parse kept.
std::string summary(const PackIndexText& parsed) {
  std::string s = "names=";
  // The position in packNames is the pack number and gaps are empty strings, so a lone pack 255
  // still needs 256 slots.
  for (size_t i = 0; i < parsed.packNames.size(); ++i)
    if (!parsed.packNames[i].empty()) s += std::to_string(i) + ":" + parsed.packNames[i] + ",";
  s += " entries=";
  // The digest is not part of the summary; FormatIsExactAndParsesBack compares it instead.
  for (const auto& item : parsed.entries)
    s += item.first + "@" + std::to_string(item.second.pack) + ":" +
         std::to_string(item.second.offset) + "+" + std::to_string(item.second.size) + "[" +
         item.second.path + "],";
  return s;
}

}  // namespace

TEST(PackIndexText, ParseTable) {
  struct Case {
    const char* what;
    std::string text;
    // False only for a bad header or a missing final "end"; skipped lines leave it true.
    bool ok;
    // The summary() text. For a failed parse it is the empty form, even when good lines came
    // before the cut.
    std::string kept;
  };
  const std::string head = "KVRES 1\n";
  // Fields are separated by exactly one blank, and a number may have at most 19 digits:
  // 9999999999999999999 is kept, while 00000000000000000001 is refused for its 20 digits although
  // its value is 1. Pack numbers run from 0 to 255. The entry key is the lower-cased path, which
  // is why Maps/A.txt and maps/a.TXT collide and the later line wins.
  const Case cases[] = {
      {"empty index", "KVRES 1\nend\n", true, "names= entries="},
      {"no text", "", false, "names= entries="},
      {"only header", "KVRES 1\r\n", false, "names= entries="},
      {"stops before end", head + "pack 0 KVRes0.pak\nf 0 0 5 " + H + " a.txt\n", false,
       "names= entries="},
      {"wrong header", "KVRES 2\npack 0 KVRes0.pak\nend\n", false, "names= entries="},
      {"header with a blank", "KVRES 1 \nend\n", false, "names= entries="},
      {"end with a blank", "KVRES 1\nend \n", false, "names= entries="},
      {"CR LF, empty lines, empty lines after end",
       "KVRES 1\r\n\r\npack 0 KVRes0.pak\r\nf 0 0 5 " + H + " a.txt\r\nend\r\n\r\n\n", true,
       "names=0:KVRes0.pak, entries=a.txt@0:0+5[a.txt],"},
      {"an end in the middle is just a line",
       head + "end\npack 1 KVRes1.pak\nf 1 2 3 " + H + " b\nend", true,
       "names=1:KVRes1.pak, entries=b@1:2+3[b],"},
      {"pack 255 kept, 256 ignored", head + "pack 255 KVRes255.pak\npack 256 KVRes256.pak\nend\n",
       true, "names=255:KVRes255.pak, entries="},
      {"pack names that are not the pack's own file",
       head + "pack 0 a/KVRes0.pak\npack 1 C:KVRes1.pak\npack 2 ..\\KVRes2.pak\npack 3 game.exe\n"
              "pack 4 KVRes5.pak\npack 6 KVRes06.pak\npack 7 \npack 8\npack 9 KVRes9.pak \nend\n",
       true, "names= entries="},
      {"pack name in other letter case", head + "pack 3 kvres3.PAK\nend\n", true,
       "names=3:KVRes3.pak, entries="},
      {"double blanks and oversized numbers",
       head + "pack  0 KVRes0.pak\npack 0  KVRes0.pak\npack 00000000000000000001 KVRes1.pak\n"
              "f 0  0 5 " + H + " a\nf 0 0 5  " + H + " b\nf 0 0 12345678901234567890 " + H +
              " c\nend\n",
       true, "names= entries="},
      {"leading zeros in a number are still a number", head + "pack 02 KVRes2.pak\nend\n", true,
       "names=2:KVRes2.pak, entries="},
      {"bad digests and missing paths",
       head + "f 0 0 5 " + std::string(63, 'a') + " a\nf 0 0 5 " + std::string(64, 'A') +
           " b\nf 0 0 5 " + std::string(63, 'a') + "g c\nf 0 0 5 " + H + " \nf 0 0 5 " + H +
           "\nf 0 0 5 " + H + "x d\nend\n",
       true, "names= entries="},
      {"unsafe paths", head + "f 0 0 5 " + H + " ../x\nf 0 0 5 " + H + " a\\b\nf 0 0 5 " + H +
                           " /abs\nf 0 0 5 " + H + " C:/x\nf 0 0 5 " + H + " con.txt\nend\n",
       true, "names= entries="},
      {"path with blanks", head + "f 0 0 5 " + G + " Dir/a b  c.txt\nend\n", true,
       "names= entries=dir/a b  c.txt@0:0+5[Dir/a b  c.txt],"},
      {"later line of the same key wins",
       head + "f 0 0 5 " + H + " Maps/A.txt\nf 1 5 3 " + H + " maps/a.TXT\nend\n", true,
       "names= entries=maps/a.txt@1:5+3[maps/a.TXT],"},
      {"64-bit offsets and sizes",
       head + "f 7 5000000000 4294967296 " + H + " big.bin\nf 7 9999999999999999999 0 " + H +
           " far.bin\nend\n",
       true,
       "names= entries=big.bin@7:5000000000+4294967296[big.bin],"
       "far.bin@7:9999999999999999999+0[far.bin],"},
      {"pack numbers of file lines a pack line cannot carry",
       head + "f 256 0 5 " + H + " a\nf 4294967296 0 5 " + H + " b\nf -1 0 5 " + H +
           " c\nf 255 0 5 " + H + " d\nend\n",
       true, "names= entries=d@255:0+5[d],"},
      {"unknown lines", head + "x 1 2\nP 0 KVRes0.pak\nF 0 0 5 " + H + " a\nend\n", true,
       "names= entries="},
  };
  for (const Case& c : cases) {
    PackIndexText parsed;
    // A leftover from an earlier use: the parse has to clear its output, also when it fails, or
    // "0:stale" would turn up in the summary.
    parsed.packNames.push_back("stale");
    EXPECT_EQ(parsePackIndex(c.text, parsed), c.ok) << c.what;
    EXPECT_EQ(summary(parsed), c.kept) << c.what;
  }
}

TEST(PackIndexText, FormatIsExactAndParsesBack) {
  // The gap at 1 gets no pack line, yet pack 2 keeps its number, and parsing restores the empty
  // slot.
  std::vector<std::string> names = {"KVRes0.pak", "", "KVRes2.pak"};
  PackEntryMap entries;
  // Inserted first but written second, because the entries are written in key order. The line
  // carries the path in its own letter case, and the parser derives the key from it again. The
  // offset does not fit in 32 bits.
  entries["b c/d.dds"] = {2, 6000000000ull, 17, G, "B c/D.dds"};
  entries["a.txt"] = {0, 0, 0, H, "a.txt"};
  std::string text = formatPackIndex(names, entries);
  EXPECT_EQ(text,
            "KVRES 1\r\npack 0 KVRes0.pak\r\npack 2 KVRes2.pak\r\nf 0 0 0 " + H +
                " a.txt\r\nf 2 6000000000 17 " + G + " B c/D.dds\r\nend\r\n");
  PackIndexText parsed;
  ASSERT_TRUE(parsePackIndex(text, parsed));
  EXPECT_EQ(parsed.packNames, names);
  ASSERT_EQ(parsed.entries.size(), 2u);
  const PackEntry& e = parsed.entries.at("b c/d.dds");
  EXPECT_EQ(e.pack, 2);
  EXPECT_EQ(e.offset, 6000000000ull);
  EXPECT_EQ(e.size, 17u);
  EXPECT_EQ(e.sha256, G);
  EXPECT_EQ(e.path, "B c/D.dds");
  EXPECT_EQ(packFileName(0), "KVRes0.pak");
  EXPECT_EQ(packFileName(255), "KVRes255.pak");
  // Numbers outside 0 to 255 have no file name, the same range that the parser accepts.
  EXPECT_EQ(packFileName(256), "");
  EXPECT_EQ(packFileName(-1), "");
}
