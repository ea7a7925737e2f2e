#include <gtest/gtest.h>

#include <map>
#include <string>

#include "formats/cache_table.h"
#include "formats/hash_cache.h"

namespace {

HashCacheEntry entry(uint64_t n, const std::string& path, char digit = 'a') {
  return {n, n * 10, std::string(64, digit), path};
}

// Everything the table holds, in its walking order.
std::map<std::string, HashCacheEntry> contents(const HashCache& cache) {
  std::map<std::string, HashCacheEntry> all;
  std::string previous;
  for (const auto& item : cache) {
    EXPECT_TRUE(all.empty() || previous < item.first) << "out of key order: " << item.first;
    previous = item.first;
    all[item.first] = item.second;
  }
  return all;
}

bool same(const HashCacheEntry& a, const HashCacheEntry& b) {
  return a.size == b.size && a.lastWriteTime == b.lastWriteTime && a.sha256 == b.sha256 && a.path == b.path;
}

}  // namespace

// The table against a std::map doing the same steps, through erasures that compact it,
// revived keys, texts of other lengths written over old ones and a key unlike its path.
TEST(CacheTable, BehavesAsAMapOfItsKeys) {
  HashCache cache;
  std::map<std::string, HashCacheEntry> model;
  const auto put = [&](const std::string& key, const HashCacheEntry& e) {
    cache[key] = e;
    model[key] = e;
  };
  for (uint64_t i = 0; i < 20000; ++i) {
    const std::string key = "d" + std::to_string(i % 97) + "/f" + std::to_string(i) + ".dat";
    put(key, entry(i, i % 3 ? key : "D" + key.substr(1)));
  }
  for (uint64_t i = 0; i < 20000; ++i) {
    if (i % 3 == 0) continue;  // two of three erased: more than are left, so the table compacts
    const std::string key = "d" + std::to_string(i % 97) + "/f" + std::to_string(i) + ".dat";
    EXPECT_TRUE(cache.erase(key));
    model.erase(key);
  }
  EXPECT_FALSE(cache.erase("d1/f1.dat")) << "erased twice";
  for (uint64_t i = 0; i < 20000; i += 7) {
    const std::string key = "d" + std::to_string(i % 97) + "/f" + std::to_string(i) + ".dat";
    put(key, entry(i + 1, key + (i % 2 ? "" : "-longer"), 'b'));  // revived or written over
  }
  put("stale", HashCacheEntry());  // a key that is not its path, and empty texts
  put("d5/upper.dat", entry(5, "D5/Upper.dat", 'C'));  // a digest as written, not packed
  put("d5/short.dat", {6, 7, std::string(63, 'e'), "d5/short.dat"});
  put("d5/other.dat", {8, 9, std::string(64, 'f'), "d5/another.dat"});
  ASSERT_EQ(cache.size(), model.size());
  const auto walked = contents(cache);
  ASSERT_EQ(walked.size(), model.size());
  for (const auto& item : model) {
    ASSERT_TRUE(walked.count(item.first)) << item.first;
    EXPECT_TRUE(same(walked.at(item.first), item.second)) << item.first;
    ASSERT_TRUE(cache.get(item.first)) << item.first;
    EXPECT_TRUE(same(*cache.get(item.first), item.second)) << item.first;
  }
  EXPECT_FALSE(cache.get("d1/f1.DAT")) << "keys are matched exactly";
}

TEST(CacheTable, MovesEraseIfAndWalksThroughWrites) {
  HashCache old, fresh;
  for (uint64_t i = 0; i < 10000; ++i) old.set("k" + std::to_string(i), entry(i, "k" + std::to_string(i)));
  // The re-check's move: the new table gets the entry with the manifest's spelling.
  for (uint64_t i = 0; i < 9000; ++i) old.moveTo("k" + std::to_string(i), "K" + std::to_string(i), fresh);
  old.moveTo("absent", "Absent", fresh);
  EXPECT_EQ(old.size(), 1000u);
  EXPECT_EQ(fresh.size(), 9000u);
  EXPECT_EQ(fresh.at("k42").path, "K42");
  EXPECT_EQ(fresh.at("k42").size, 42u);
  EXPECT_FALSE(old.get("k42"));
  EXPECT_TRUE(old.get("k9500"));

  old.eraseIf([](std::string_view key) { return key.size() == 5 && key < "k9500"; });
  EXPECT_EQ(old.size(), 500u);
  EXPECT_FALSE(old.get("k9499"));
  EXPECT_TRUE(old.get("k9500"));

  // A walk begun before writes (a periodic save between workers' inserts) lists what was
  // there, each as it is now, and passes over what was erased.
  HashCache walked;
  walked.set("a", entry(1, "a"));
  walked.set("b", entry(2, "b"));
  walked.set("c", entry(3, "c"));
  auto at = walked.begin();
  walked.set("b", entry(20, "b"));
  walked.set("aa", entry(5, "aa"));
  walked.erase("c");
  std::string seen;
  for (; at != walked.end(); ++at) seen += at->first + "=" + std::to_string(at->second.size) + " ";
  EXPECT_EQ(seen, "a=1 b=20 ");
}

// The file's text is the same, byte for byte, as lines in key order written from a map.
TEST(CacheTable, WrittenTextIsInKeyOrder) {
  const std::string text = "3 30 " + std::string(64, 'A') + " b/Two.dat\r\n" + "1 10 " + std::string(64, 'c') +
                           " a/one.dat\r\n" + "2 20 " + std::string(64, 'd') + " A/Zero.dat\r\n";
  HashCache cache;
  parseHashCache(text, cache);
  EXPECT_EQ(formatHashCache(cache), "1 10 " + std::string(64, 'c') + " a/one.dat\r\n" + "2 20 " +
                                        std::string(64, 'd') + " A/Zero.dat\r\n" + "3 30 " + std::string(64, 'A') +
                                        " b/Two.dat\r\n");
}
