/*
 * Checks the manifest parser from whole documents down to its decimal reader. A manifest is a
 * first line 'KVPATCH 1', then version, label, client_version and file lines in between, and a
 * last line 'end'. The helpers doc and fileLine build such texts, and parseManifest turns them
 * into a PatchManifest or into one error text, mostly with the line number. Both outputs are
 * reused between calls in several tests, which works because each parse resets them.
 */
#include <gtest/gtest.h>

#include "formats/manifest.h"

#include <cstdio>

#include "base/text.h"

namespace {

const std::string kSha = std::string(64, 'a');
// Mixed case on purpose: the parser must hand it back in lower case.
const std::string kShaUpper = "0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789ABCDEF";

std::string doc(const std::string& middle) { return "KVPATCH 1\n" + middle + "end\n"; }
// The rest is size, flags and path. Entries share one digest, which is no error: only paths have
// to be unique.
std::string fileLine(const std::string& rest) { return "file " + kSha + " " + rest + "\n"; }

}  // namespace

// One document with each kind of line. The flag cases show that only a lower-case k and an
// upper-case L have a meaning; other letters are kept in flags and change nothing. The unknown
// line near the end must neither fail the parse nor become a file.
TEST(Manifest, ParsesAWholeDocument) {
  const std::string text =
      "KVPATCH 1\n"
      "version 12\n"
      "client_version 1.2.3 (build 7)\n"
      "label v1.2_rc-3\n"
      "\n"
      "file " + kShaUpper + " 5000000000 k Ini/KVGraphics.ini\n"
      "file " + kSha + " 0 - data/empty file.txt\n"
      "file " + kSha + " 9999999999999999999 kL KVLauncher.exe\n"
      "file " + kSha + " 1 K data/upper.txt\n"
      "file " + kSha + " 2 l data/lower.txt\n"
      "file " + kSha + " 3 xyz data/other.txt\n"
      "file " + kSha + " 4 -  lead/x y\n"
      "something new 1\n"
      "end\n";
  PatchManifest m;
  // A success has to clear an old error text.
  std::string error = "stale";
  ASSERT_TRUE(parseManifest(text, m, error)) << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(m.version, 12);
  EXPECT_EQ(m.clientVersion, "1.2.3 (build 7)");
  EXPECT_EQ(m.label, "v1.2_rc-3");
  ASSERT_EQ(m.files.size(), 7u);

  // The path keeps its spelling for use on disk, while the key is its lower-case form.
  struct Expect { const char* path; const char* key; uint64_t size; const char* flags; bool k; bool l; };
  const Expect want[] = {
      {"Ini/KVGraphics.ini", "ini/kvgraphics.ini", 5000000000ull, "k", true, false},
      {"data/empty file.txt", "data/empty file.txt", 0, "-", false, false},
      {"KVLauncher.exe", "kvlauncher.exe", 9999999999999999999ull, "kL", true, true},
      {"data/upper.txt", "data/upper.txt", 1, "K", false, false},
      {"data/lower.txt", "data/lower.txt", 2, "l", false, false},
      {"data/other.txt", "data/other.txt", 3, "xyz", false, false},
      {" lead/x y", " lead/x y", 4, "-", false, false},  // the path runs from the third blank
  };
  for (size_t i = 0; i < m.files.size(); ++i) {
    const ManifestFile& f = m.files[i];
    EXPECT_EQ(f.path, want[i].path);
    EXPECT_EQ(f.key, want[i].key);
    EXPECT_EQ(f.size, want[i].size) << f.path;
    EXPECT_EQ(f.flags, want[i].flags) << f.path;
    EXPECT_EQ(f.keepLocal, want[i].k) << f.path;
    EXPECT_EQ(f.isLauncher, want[i].l) << f.path;
  }
  // The digest was given with upper-case letters, so digests can be compared as plain strings
  // after the parse.
  EXPECT_EQ(m.files[0].sha256, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  EXPECT_EQ(m.files[1].sha256, kSha);
}

TEST(Manifest, LineEndsAndByteOrderMarkDoNotMatter) {
  const std::string lf = doc("version 3\nlabel x\n" + fileLine("10 - a/b.txt") + fileLine("20 k c.txt"));
  std::string crlf;
  // Puts a CR before each LF, so both texts differ in nothing but their line ends.
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // Besides the two line ends, with and without the mark, two more endings are allowed: blank
  // lines after 'end', and an 'end' without a line end, made by cutting off the last CR LF.
  const std::string variants[] = {lf, crlf, "\xEF\xBB\xBF" + crlf, "\xEF\xBB\xBF" + lf,
                                  lf + "\n\n\r\n\r\n", crlf.substr(0, crlf.size() - 2)};
  PatchManifest want;
  std::string error;
  // The plain LF text is the measure for the other variants.
  ASSERT_TRUE(parseManifest(lf, want, error)) << error;
  for (const std::string& text : variants) {
    PatchManifest m;
    ASSERT_TRUE(parseManifest(text, m, error)) << error;
    EXPECT_EQ(m.version, want.version);
    EXPECT_EQ(m.label, want.label);
    ASSERT_EQ(m.files.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(m.files[i].path, want.files[i].path);
      EXPECT_EQ(m.files[i].size, want.files[i].size);
      EXPECT_EQ(m.files[i].flags, want.files[i].flags);
    }
  }
}

// A version line must hold digits only, but a label outside the rules is just dropped and the
// parse goes on. The two label cases around the limit show it: 16 characters are kept, 17 give an
// empty label. For repeated lines the last one counts, even if that leaves the label empty.
TEST(Manifest, VersionAndLabelValues) {
  struct Case { std::string middle; int64_t version; std::string label; std::string clientVersion; };
  const Case cases[] = {
      {"version 0\n", 0, "", ""},
      {"version 5\nversion 7\n", 7, "", ""},  // the later line wins
      {"version 9223372036854775807\n", INT64_MAX, "", ""},
      {"version 0000000000000000042\n", 42, "", ""},
      {"version 1\nlabel 1234567890123456\n", 1, "1234567890123456", ""},
      {"version 1\nlabel 12345678901234567\n", 1, "", ""},
      {"version 1\nlabel a b\n", 1, "", ""},
      {"version 1\nlabel \n", 1, "", ""},
      {"version 1\nlabel good\nlabel b@d\n", 1, "", ""},  // an invalid label clears a valid one
      {"version 1\nlabel b@d\nlabel good\n", 1, "good", ""},
      {"version 1\nclient_version \n", 1, "", ""},
      {"version 1\nclient_version  \xE4\xB8\xAD x\n", 1, "", " \xE4\xB8\xAD x"},
      // prefixes are case-sensitive and need their blank: these are unknown lines
      {"version 1\nVersion 2\nlabel\nfile\nFILE x\nend \n", 1, "", ""},
  };
  for (const Case& c : cases) {
    PatchManifest m;
    std::string error;
    ASSERT_TRUE(parseManifest(doc(c.middle), m, error)) << c.middle << error;
    EXPECT_EQ(m.version, c.version) << c.middle;
    EXPECT_EQ(m.label, c.label) << c.middle;
    EXPECT_EQ(m.clientVersion, c.clientVersion) << c.middle;
  }
}

// Unknown lines are handed back for the caller to log, cut to 80 bytes, also when a
// later line fails the parse.
TEST(Manifest, IgnoredLinesAreReturned) {
  // 101 bytes, so the cut to 80 shows: one x and 79 y.
  const std::string long_line = "x" + std::string(100, 'y');
  PatchManifest m;
  std::string error;
  ASSERT_TRUE(parseManifest(doc("version 1\nVersion 2\n\n" + long_line + "\n"), m, error)) << error;
  ASSERT_EQ(m.ignored.size(), 2u);
  EXPECT_EQ(m.ignored[0].number, 3u);
  EXPECT_EQ(m.ignored[0].shown, "Version 2");
  EXPECT_EQ(m.ignored[1].number, 5u);
  EXPECT_EQ(m.ignored[1].shown, long_line.substr(0, 80));
  EXPECT_FALSE(parseManifest("KVPATCH 1\nfuture\nversion x\nend\n", m, error));
  ASSERT_EQ(m.ignored.size(), 1u);
  EXPECT_EQ(m.ignored[0].shown, "future");
}

TEST(Manifest, SizeBoundIsTheFetchLimit) {
  // A valid manifest of exactly n bytes: one entry, then a line it skips as unknown, as
  // long as the size wants.
  const auto ofSize = [](size_t n, const std::string& lineEnd) {
    // The filler starts on a fresh line and the tail begins with a line end to close it, so the
    // filler is one unknown line and cannot touch 'end'.
    const std::string head = "KVPATCH 1" + lineEnd + "version 1" + lineEnd + "file " + kSha + " 1 - a" + lineEnd;
    const std::string tail = lineEnd + "end" + lineEnd;
    std::string text = head;
    // The size asked for must be at least that of head and tail together, or this unsigned
    // difference wraps round to a huge count.
    text.append(n - head.size() - tail.size(), 'x');
    return text + tail;
  };
  const struct {
    size_t size;
    const char* lineEnd;
    bool ok;
  } cases[] = {
      {kManifestMaxBytes - 1, "\n", true},
      {kManifestMaxBytes, "\n", true},
      {kManifestMaxBytes, "\r\n", true},
      {kManifestMaxBytes + 1, "\n", false},
      {kManifestMaxBytes + 1, "\r\n", false},
  };
  // 64 * 1024 * 1024. The error text names 64 MiB in words, so a change of the constant has to
  // change that text too.
  EXPECT_EQ(kManifestMaxBytes, 67108864u);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << (c.lineEnd[0] == '\r' ? " CRLF" : " LF"));
    const std::string text = ofSize(c.size, c.lineEnd);
    // Checks the helper itself: a text one byte off would test the wrong side of the bound.
    ASSERT_EQ(text.size(), c.size);
    PatchManifest m;
    std::string error;
    EXPECT_EQ(parseManifest(text, m, error), c.ok);
    if (c.ok) {
      ASSERT_EQ(m.files.size(), 1u);
      EXPECT_EQ(m.files[0].path, "a");
    } else {
      EXPECT_EQ(error, "manifest larger than 64 MiB");
      EXPECT_TRUE(m.files.empty());
    }
  }
}

// The cases fix the order of the checks as well as the texts. The first line is judged first, then
// the last one, so a file line cut short reports an incomplete manifest and not a malformed line.
// Then the lines are taken from the top and the first broken one wins. A missing version is
// settled only after them, as a later line may still set it.
TEST(Manifest, Rejections) {
  const std::string v = "version 1\n";
  struct Case { std::string text; std::string error; };
  // A file line needs three blanks after its prefix, or it is malformed: '<sha> 1 -' has two. With
  // three, the fields are judged: '1  a' has empty flags, and '1 - ' has an empty path, which is
  // unsafe. A version of 19 digits above INT64_MAX counts as missing, even after a valid 'version
  // 3', while 20 digits are a bad version. For data after 'end' the number is that of the early
  // 'end'. Three sizes of 9000000000000000000 pass 64 bits at the third, but a duplicate path
  // there is reported before the sum.
  const Case cases[] = {
      {"", "first line is not 'KVPATCH 1'"},
      {"\n\n\r\n", "first line is not 'KVPATCH 1'"},
      {"\xEF\xBB\xBF", "first line is not 'KVPATCH 1'"},
      {"KVPATCH 2\nversion 1\nend\n", "first line is not 'KVPATCH 1'"},
      {"kvpatch 1\nversion 1\nend\n", "first line is not 'KVPATCH 1'"},
      {" KVPATCH 1\nversion 1\nend\n", "first line is not 'KVPATCH 1'"},
      {"\nKVPATCH 1\nversion 1\nend\n", "first line is not 'KVPATCH 1'"},
      {"\xEF\xBB\xBF\xEF\xBB\xBFKVPATCH 1\nversion 1\nend\n", "first line is not 'KVPATCH 1'"},
      {"KVPATCH 1\n", "last line is not 'end' (incomplete manifest)"},
      {"KVPATCH 1\nversion 1\n" + fileLine("1 - a"), "last line is not 'end' (incomplete manifest)"},
      {"KVPATCH 1\nversion 1\nfile " + kSha.substr(0, 20), "last line is not 'end' (incomplete manifest)"},
      {doc(v) + " \n", "last line is not 'end' (incomplete manifest)"},
      {doc(v) + "\n \n\n", "last line is not 'end' (incomplete manifest)"},
      {"KVPATCH 1\nversion 1\nend \n", "last line is not 'end' (incomplete manifest)"},
      {"KVPATCH 1\nversion 1\nEND\n", "last line is not 'end' (incomplete manifest)"},
      {"KVPATCH 1\nversion 1\nend\r\r\n", "last line is not 'end' (incomplete manifest)"},
      {"KVPATCH 1\nend\n", "missing 'version'"},
      {doc("label x\n"), "missing 'version'"},
      {doc("version 9223372036854775808\n"), "missing 'version'"},
      {doc("version 18446744073709551615\n"), "line 2: bad version"},  // 20 digits
      {doc("version 9999999999999999999\n"), "missing 'version'"},
      {doc("version 3\nversion 9223372036854775808\n"), "missing 'version'"},
      {doc("version -1\n"), "line 2: bad version"},
      {doc("version +1\n"), "line 2: bad version"},
      {doc("version 1.5\n"), "line 2: bad version"},
      {doc("version \n"), "line 2: bad version"},
      {doc("version  1\n"), "line 2: bad version"},
      {doc("version 1 \n"), "line 2: bad version"},
      {doc("version 10000000000000000000\n"), "line 2: bad version"},
      {doc("\n\nversion x\n"), "line 4: bad version"},
      {"\xEF\xBB\xBFKVPATCH 1\r\n\r\nversion x\r\nend\r\n", "line 3: bad version"},
      {doc(v + "file x\n"), "line 3: malformed file line"},
      {doc(v + "file \n"), "line 3: malformed file line"},
      {doc(v + "file " + kSha + "\n"), "line 3: malformed file line"},
      {doc(v + "file " + kSha + " \n"), "line 3: malformed file line"},
      {doc(v + "file " + kSha + " 1\n"), "line 3: malformed file line"},
      {doc(v + "file " + kSha + " 1 -\n"), "line 3: malformed file line"},
      {doc(v + "file " + kSha + " 1 - a\n" + "file " + kSha + " 1 k\n"), "line 4: malformed file line"},
      {doc(v + "file " + kSha.substr(1) + " 1 - a\n"), "line 3: bad sha/size/flags"},
      {doc(v + "file " + kSha + "a 1 - a\n"), "line 3: bad sha/size/flags"},
      {doc(v + "file " + kSha.substr(1) + "g 1 - a\n"), "line 3: bad sha/size/flags"},
      {doc(v + "file  " + kSha + " 1 - a\n"), "line 3: bad sha/size/flags"},
      {doc(v + fileLine(" 1 - a")), "line 3: bad sha/size/flags"},
      {doc(v + fileLine("-1 - a")), "line 3: bad sha/size/flags"},
      {doc(v + fileLine("1x - a")), "line 3: bad sha/size/flags"},
      {doc(v + fileLine("18446744073709551615 - a")), "line 3: bad sha/size/flags"},
      {doc(v + fileLine("1  a")), "line 3: bad sha/size/flags"},
      {doc(v + fileLine("1 - ")), "line 3: unsafe path ''"},
      {doc(v + fileLine("1 - a ")), "line 3: unsafe path 'a '"},
      {doc(v + fileLine("1 - ../x")), "line 3: unsafe path '../x'"},
      {doc(v + fileLine("1 - /etc/x")), "line 3: unsafe path '/etc/x'"},
      {doc(v + fileLine("1 - data\\x")), "line 3: unsafe path 'data\\x'"},
      {doc(v + fileLine("1 - C:/x")), "line 3: unsafe path 'C:/x'"},
      {doc(v + fileLine("1 - data/con.txt")), "line 3: unsafe path 'data/con.txt'"},
      {doc(v + fileLine("1 - \xE4\xB8\xAD.txt")), "line 3: unsafe path '\xE4\xB8\xAD.txt'"},
      {doc(v + fileLine("1 - a\tb")), "line 3: unsafe path 'a\tb'"},
      {doc(v + fileLine("1 - a\rb")), "line 3: unsafe path 'a\rb'"},
      {doc(v + fileLine("1 - Data/A.txt") + fileLine("2 k data/a.TXT")),
       "line 4: duplicate path 'data/a.TXT'"},
      {doc(v + fileLine("1 - x") + "\n" + fileLine("1 - y") + fileLine("1 - x")), "line 6: duplicate path 'x'"},
      // The first broken line wins, a duplicate as much as any other.
      {doc(v + fileLine("1 - x") + fileLine("1 - X") + fileLine("1 - ../a")), "line 4: duplicate path 'X'"},
      {doc(v + fileLine("1 - x") + fileLine("1 - ../a") + fileLine("1 - X")), "line 4: unsafe path '../a'"},
      {doc(v + fileLine("1 - x") + fileLine("1 - y") + fileLine("1 - y") + fileLine("1 - x")),
       "line 5: duplicate path 'y'"},
      {doc(v + fileLine("1 - x") + fileLine("1 - X") + "end\n"), "line 4: duplicate path 'X'"},
      {doc(v + fileLine("9000000000000000000 - a") + fileLine("9000000000000000000 - b") +
           fileLine("9000000000000000000 - A")), "line 5: duplicate path 'A'"},
      {doc(v + "end\n"), "line 3: data after 'end'"},
      {doc(v + "end\r\n" + "version x\n"), "line 3: data after 'end'"},  // the first error wins
      {doc("version x\n" + fileLine("1 - ../a")), "line 2: bad version"},
      {doc(fileLine("1 - ../a") + "version x\n"), "line 2: unsafe path '../a'"},
      {doc(fileLine("1 - a")), "missing 'version'"},
      {doc(v + fileLine("1 - a") + fileLine("100 - KVRes0.pak")), "line 4: 'KVRes0.pak' is one of the launcher's working files"},
      {doc(v + fileLine("1 - Data/x.bin.kvdl")), "line 3: 'Data/x.bin.kvdl' is one of the launcher's working files"},
      {doc(v + fileLine("1 - KVLauncher.exe.OLD")), "line 3: 'KVLauncher.exe.OLD' is one of the launcher's working files"},
      // the sizes' sum must fit, so the progress total does
      {doc(v + fileLine("9000000000000000000 - a") + fileLine("9000000000000000000 - b") +
           fileLine("9000000000000000000 - c")), "line 5: the file sizes add up to more than 64 bits hold"},
  };
  for (const Case& c : cases) {
    PatchManifest m;
    std::string error;
    EXPECT_FALSE(parseManifest(c.text, m, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(Manifest, TheRunningLaunchersOwnNames) {
  PatchManifest m;
  std::string error;
  // The last argument is the file name of the running launcher. The working names are derived from
  // it and compared regardless of case, so 'Other.exe.new' is refused for 'other.exe'.
  EXPECT_FALSE(parseManifest(doc("version 1\n" + fileLine("1 - Other.exe.new")), m, error, "other.exe"));
  EXPECT_EQ(error, "line 3: 'Other.exe.new' is one of the launcher's working files");
  // With another name given, the names made from KVLauncher.exe are ordinary files.
  EXPECT_TRUE(parseManifest(doc("version 1\n" + fileLine("1 - KVLauncher.exe.new")), m, error, "other.exe")) << error;
  // The largest sum that fits is taken.
  EXPECT_TRUE(parseManifest(doc("version 1\n" + fileLine("9999999999999999999 - a") +
                                fileLine("8446744073709551615 - b")), m, error)) << error;
}

TEST(Manifest, ResetsTheRecordFirst) {
  PatchManifest m;
  std::string error;
  // Fills the fields that the next, shorter manifest does not set, so anything left over would
  // show.
  ASSERT_TRUE(parseManifest(doc("version 4\nlabel old\nclient_version 9\n" + fileLine("1 - a")), m, error));
  ASSERT_TRUE(parseManifest(doc("version 5\n"), m, error)) << error;
  EXPECT_EQ(m.version, 5);
  EXPECT_EQ(m.label, "");
  EXPECT_EQ(m.clientVersion, "");
  EXPECT_TRUE(m.files.empty());
  EXPECT_FALSE(parseManifest("", m, error));
  // -1 stands for no version, since 0 is a valid one. The 5 of the parse before must not survive a
  // failure.
  EXPECT_EQ(m.version, -1);
}

TEST(Manifest, LongPathsAndManyFiles) {
  std::string middle = "version 1\n";
  // Size and number in the path are both the index, so checking entry 4999 also shows that the
  // files keep the order of the text.
  for (int i = 0; i < 5000; ++i) middle += fileLine(std::to_string(i) + " - d/f" + std::to_string(i));
  // 240 bytes is the longest path taken; the parse below refuses 241.
  middle += fileLine("1 - " + std::string(240, 'p'));
  PatchManifest m;
  std::string error;
  ASSERT_TRUE(parseManifest(doc(middle), m, error)) << error;
  EXPECT_EQ(m.files.size(), 5001u);
  EXPECT_EQ(m.files[4999].path, "d/f4999");
  EXPECT_EQ(m.files[4999].size, 4999u);

  EXPECT_FALSE(parseManifest(doc("version 1\n" + fileLine("1 - " + std::string(241, 'p'))), m, error));
  // The path is quoted whole, unlike an ignored line, which is cut to 80 bytes.
  EXPECT_EQ(error, "line 3: unsafe path '" + std::string(241, 'p') + "'");
}

// The bound filled with entries of a client of many small files (about 660,000 of them, more
// than the 500,000 the launcher is sized for): all taken; a byte more and none is.
TEST(Manifest, TheBoundFullOfEntries) {
  std::string text = "KVPATCH 1\r\nversion 1\r\n";
  const std::string tail = "end\r\n";
  char path[40];
  unsigned entries = 0;
  // Each line is 101 bytes: 5 for the prefix, 64 for the digest, 8 for size and flags with their
  // blanks, 22 for the path and 2 for CR LF. That gives 664443 entries.
  for (;; ++entries) {
    // The running number keeps the paths unique, or the parse would stop at a duplicate; the
    // remainder spreads them over 400 folders.
    snprintf(path, sizeof path, "Data/d%03u/f%07u.bin", entries % 400, entries);
    const std::string line = "file " + kSha + " 2500 - " + path + "\r\n";
    // The 3 keeps room for one x and a CR LF. Without it the filler line could come out blank, and
    // a blank line is not reported as ignored, or its length could wrap below zero.
    if (text.size() + line.size() + tail.size() + 3 > kManifestMaxBytes) break;
    text += line;
  }
  // Fills the gap to the exact bound with one unknown line, here 92 x.
  text += std::string(kManifestMaxBytes - text.size() - tail.size() - 2, 'x') + "\r\n" + tail;
  ASSERT_EQ(text.size(), kManifestMaxBytes);
  ASSERT_GT(entries, 500000u);
  PatchManifest m;
  std::string error;
  ASSERT_TRUE(parseManifest(text, m, error)) << error;
  ASSERT_EQ(m.files.size(), entries);
  // The loop stopped before adding the line with number entries, so the last one taken is one
  // less.
  snprintf(path, sizeof path, "Data/d%03u/f%07u.bin", (entries - 1) % 400, entries - 1);
  EXPECT_EQ(m.files.back().path, path);
  EXPECT_EQ(m.files.back().key, asciiLower(path));
  // The filler line and nothing else: no file line was passed over as unknown.
  EXPECT_EQ(m.ignored.size(), 1u);

  // Goes in just before the CR LF of the filler line. The text stays well formed, so only its size
  // can be the reason for the refusal.
  text.insert(text.size() - tail.size() - 2, "x");
  EXPECT_FALSE(parseManifest(text, m, error));
  EXPECT_EQ(error, "manifest larger than 64 MiB");
  EXPECT_TRUE(m.files.empty());
}

// The reader takes 1 to 19 digits and nothing else. The largest such number, 9999999999999999999,
// is below 2^64, so the digit count alone rules out overflow. The price is that 20-digit values
// are refused even where they would fit, such as 18446744073709551615.
TEST(Manifest, DecimalU64) {
  struct Case { std::string text; bool ok; uint64_t value; };
  const Case cases[] = {
      {"0", true, 0},
      {"007", true, 7},
      {"4294967296", true, 4294967296ull},
      {"9223372036854775808", true, 9223372036854775808ull},
      {"9999999999999999999", true, 9999999999999999999ull},
      {"0000000000000000001", true, 1},
      {"00000000000000000001", false, 0},  // 20 digits, even with a small value
      {"18446744073709551615", false, 0},
      {"", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1a", false, 0},
      {"0x10", false, 0},
      {std::string("1\0", 2), false, 0},
  };
  for (const Case& c : cases) {
    // A start value that no case yields: a refused text must leave the caller's variable as it
    // was.
    uint64_t value = 12345;
    EXPECT_EQ(parseDecimalU64(c.text, value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 12345u) << c.text;
  }
}
