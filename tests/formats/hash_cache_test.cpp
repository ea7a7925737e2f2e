/*
 * Checks how the text of the hash cache is read and when an entry of it may be used. A line holds
 * size, write time, a 64-digit hex digest and a path, split by single blanks. The first test gives
 * parseHashCacheLine one line at a time; the second passes a whole text to parseHashCache, which
 * fills a map keyed by lower-case path, and then asks trustedCacheEntry about that map.
 */
#include <gtest/gtest.h>

#include "formats/hash_cache.h"

namespace {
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
  const Case cases[] = {
      {"5 132000000000000000 " + D + " a.txt", true, 5, 132000000000000000ull, D, "a.txt"},
      {"0 0 " + D + " Dir/With Blanks  x.txt", true, 0, 0, D, "Dir/With Blanks  x.txt"},
      {"18446744073709551615 1 " + D + " a", false, 0, 0, "", ""},  // 20 digits
      {"9999999999999999999 1 " + D + " a", true, 9999999999999999999ull, 1, D, "a"},
      {"6000000000 1 " + U + " big.bin", true, 6000000000ull, 1, U, "big.bin"},  // kept as written
      {"5 1 " + D.substr(1) + " a", false, 0, 0, "", ""},    // 63 digits
      {"5 1 " + D + "0 a", false, 0, 0, "", ""},             // 65 digits
      {"5 1 " + D.substr(1) + "g a", false, 0, 0, "", ""},   // not hex
      {"x5 1 " + D + " a", false, 0, 0, "", ""},
      {"5 -1 " + D + " a", false, 0, 0, "", ""},
      {" 5 1 " + D + " a", false, 0, 0, "", ""},
      {"5  1 " + D + " a", false, 0, 0, "", ""},
      {"5 1 " + D + " ", false, 0, 0, "", ""},               // no path
      {"5 1 " + D, false, 0, 0, "", ""},                     // two blanks only
      {"5 1 " + D + " ../outside.txt", false, 0, 0, "", ""}, // unsafe paths are as good as malformed
      {"5 1 " + D + " a/../../b", false, 0, 0, "", ""},
      {"5 1 " + D + " C:/Windows/x.dll", false, 0, 0, "", ""},
      {"5 1 " + D + " /abs", false, 0, 0, "", ""},
      {"5 1 " + D + " a\\b", false, 0, 0, "", ""},
      {"5 1 " + D + " nul", false, 0, 0, "", ""},
      {"5 1 " + D + "  lead", true, 5, 1, D, " lead"},  // everything after the third blank
  };
  for (const Case& c : cases) {
    HashCacheEntry e;
    ASSERT_EQ(parseHashCacheLine(c.line, e), c.ok) << c.line;
    // What a refused line leaves in e is not pinned down.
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
  // Planted to show that the map is emptied first: if it stayed, the size below would be 4, not 3.
  cache["stale"] = HashCacheEntry();
  parseHashCache(text, cache);
  ASSERT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.at("keep.txt").size, 1u);
  // Maps/A.txt and maps/a.TXT fold to one key. The later line replaces the earlier one whole, so
  // size 5, the upper-case digest and the later spelling of the path belong together.
  EXPECT_EQ(cache.at("maps/a.txt").size, 5u);
  EXPECT_EQ(cache.at("maps/a.txt").path, "maps/a.TXT");
  EXPECT_EQ(cache.at("maps/a.txt").sha256, U);
  EXPECT_EQ(cache.at("last no newline").lastWriteTime, 6u);

  // Trusted only with the same size and the same write time.
  EXPECT_TRUE(trustedCacheEntry(cache, "keep.txt", 1, 1));
  EXPECT_FALSE(trustedCacheEntry(cache, "keep.txt", 1, 2));
  EXPECT_FALSE(trustedCacheEntry(cache, "keep.txt", 2, 1));
  // The lookup does not fold case, so a caller has to pass the lower-case key.
  EXPECT_FALSE(trustedCacheEntry(cache, "KEEP.txt", 1, 1));
  // The size is written in full, also beyond 32 bits.
  EXPECT_EQ(contentKey(D, 6000000000ull), D + ":6000000000");
}
