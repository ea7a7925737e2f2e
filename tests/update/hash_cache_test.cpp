/*
 * Covers the text cache of file hashes from a single line up to the file on disk.
 * parseHashCacheLine judges one line, parseHashCache builds a map from the good ones,
 * trustedCacheEntry decides whether an entry still holds for a file, and saveHashCache and
 * loadHashCache carry the map through Ini\KVLauncher.cache. Map keys are lower-case paths, while
 * each entry keeps the path as written.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "base/files.h"
#include "support/test_support.h"
#include "update/hash_cache.h"

namespace {
// D and U are the same 64 digits in lower and upper case, which shows that a digest's case is
// kept.
const std::string D = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string U = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
}  // namespace

TEST(HashCache, LineTable) {
  struct Case {
    std::string line;
    bool ok;
    uint64_t size, time;
    std::string digest, path;
  };
  // A line is size, write time, digest and path, with exactly one blank between them. Numbers stop
  // at 19 digits, so the largest 64-bit value is refused although it would fit, while
  // 9999999999999999999 passes. Rows that must fail leave the other members zero or empty, and the
  // loop does not look at them.
  const Case cases[] = {
      {"5 132000000000000000 " + D + " a.txt", true, 5, 132000000000000000ull, D, "a.txt"},
      {"0 0 " + D + " Dir/With Blanks  x.txt", true, 0, 0, D, "Dir/With Blanks  x.txt"},
      {"18446744073709551615 1 " + D + " a", false},  // 20 digits
      {"9999999999999999999 1 " + D + " a", true, 9999999999999999999ull, 1, D, "a"},
      {"6000000000 1 " + U + " big.bin", true, 6000000000ull, 1, U, "big.bin"},  // kept as written
      {"5 1 " + D.substr(1) + " a", false},    // 63 digits
      {"5 1 " + D + "0 a", false},             // 65 digits
      {"5 1 " + D.substr(1) + "g a", false},   // not hex
      {"x5 1 " + D + " a", false},
      {"5 -1 " + D + " a", false},
      {" 5 1 " + D + " a", false},
      {"5  1 " + D + " a", false},
      {"5 1 " + D + " ", false},               // no path
      {"5 1 " + D, false},                     // two blanks only
      {"5 1 " + D + " ../outside.txt", false}, // unsafe paths are as good as malformed
      {"5 1 " + D + " a/../../b", false},
      {"5 1 " + D + " C:/Windows/x.dll", false},
      {"5 1 " + D + " /abs", false},
      {"5 1 " + D + " a\\b", false},
      {"5 1 " + D + " nul", false},
      {"5 1 " + D + "  lead", true, 5, 1, D, " lead"},  // everything after the third blank
  };
  for (const Case& c : cases) {
    HashCacheEntry e;
    ASSERT_EQ(parseHashCacheLine(c.line, e), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(e.size, c.size) << c.line;
    EXPECT_EQ(e.lastWriteTime, c.time) << c.line;
    EXPECT_EQ(e.sha256, c.digest) << c.line;
    EXPECT_EQ(e.path, c.path) << c.line;
  }
}

TEST(HashCache, TextKeepsValidLinesAndTheLaterOfTwoKeys) {
  std::string text = "1 1 " + D + " keep.txt\r\n"
                     "\r\n"
                     "2 2 " + D.substr(1) + " short.txt\r\n"
                     "3 3 " + D + " Maps/A.txt\r\n"
                     "4 4 " + D + " ../evil.txt\n"
                     "5 5 " + U + " maps/a.TXT\r\n"
                     "6 6 " + D + " last no newline";
  HashCache cache;
  // Must be gone afterwards: parsing replaces the map's content and does not add to it.
  cache["stale"] = HashCacheEntry();
  parseHashCache(text, cache);
  // Of seven lines, the blank one, the one with a 63-digit digest and the one leading outside are
  // dropped. "Maps/A.txt" and "maps/a.TXT" share the key "maps/a.txt", where the later line wins
  // with size 5. CRLF, a bare LF and a missing last line end are all accepted.
  ASSERT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.at("keep.txt").size, 1u);
  EXPECT_EQ(cache.at("maps/a.txt").size, 5u);
  EXPECT_EQ(cache.at("maps/a.txt").path, "maps/a.TXT");
  EXPECT_EQ(cache.at("maps/a.txt").sha256, U);
  EXPECT_EQ(cache.at("last no newline").lastWriteTime, 6u);

  // Trusted only with the same size and the same write time.
  EXPECT_NE(trustedCacheEntry(cache, "keep.txt", 1, 1), nullptr);
  EXPECT_EQ(trustedCacheEntry(cache, "keep.txt", 1, 2), nullptr);
  EXPECT_EQ(trustedCacheEntry(cache, "keep.txt", 2, 1), nullptr);
  // The lookup does not fold case, so the caller has to pass the lower-case key.
  EXPECT_EQ(trustedCacheEntry(cache, "KEEP.txt", 1, 1), nullptr);
  EXPECT_EQ(contentKey(D, 6000000000ull), D + ":6000000000");
}

TEST(HashCache, SaveAndLoadInKeyOrder) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  HashCache empty;
  loadHashCache(empty);  // no file: empty, no complaint
  EXPECT_TRUE(empty.empty());

  HashCache cache;
  // Filled out of order on purpose: the file must list "a b.txt", "a.txt", "b/x.dat", since a
  // blank sorts before a dot.
  cache["b/x.dat"] = {7, 133000000000000001ull, D, "B/x.dat"};
  cache["a b.txt"] = {6000000000ull, 2, D, "A b.txt"};
  cache["a.txt"] = {0, 3, U, "a.txt"};
  ASSERT_TRUE(saveHashCache(cache));  // creates Ini
  EXPECT_EQ(readBytes(dir.file(L"Ini\\KVLauncher.cache")),
            "6000000000 2 " + D + " A b.txt\r\n0 3 " + U + " a.txt\r\n7 133000000000000001 " + D +
                " B/x.dat\r\n");
  EXPECT_FALSE(fileExists(dir.file(L"Ini\\KVLauncher.cache.tmp")));
  HashCache loaded;
  loadHashCache(loaded);
  ASSERT_EQ(loaded.size(), 3u);
  for (const auto& item : cache) {
    ASSERT_TRUE(loaded.count(item.first)) << item.first;
    EXPECT_EQ(loaded[item.first].size, item.second.size);
    EXPECT_EQ(loaded[item.first].lastWriteTime, item.second.lastWriteTime);
    EXPECT_EQ(loaded[item.first].sha256, item.second.sha256);
    EXPECT_EQ(loaded[item.first].path, item.second.path);
  }

  // An Ini that is a file: the save fails and says so; nothing else breaks.
  TempDir other;
  // From here on the base folder is the second one, so the file saved above is not touched.
  ScopedBaseDir otherBase(other.path());
  ASSERT_TRUE(writeBytes(other.file(L"Ini"), "not a folder"));
  EXPECT_FALSE(saveHashCache(cache));
  EXPECT_EQ(readBytes(other.file(L"Ini")), "not a folder");
}
