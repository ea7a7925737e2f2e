/*
 * Builds a fresh manifest, swap, pack store and hash cache for each case, has hdFallback turn
 * entry 0 back to its HD form, and checks the entries to fetch, their bytes and the cleanup of the
 * companion.
 */
#include <gtest/gtest.h>

#include "packs/pack_store.h"
#include "update/run/standard_resources.h"

namespace {

const std::string H(64, 'a');
const std::string S(64, 'b');
const std::string C(64, 'c');

ManifestFile entry(const std::string& path, const std::string& digest, uint64_t size) {
  return makeManifestFile(digest, size, "-", path);
}

PackEntry packed(const std::string& path, const std::string& digest, uint64_t size) {
  PackEntry e;
  e.pack = 0;
  e.size = size;
  e.sha256 = digest;
  e.path = path;
  return e;
}

}  // namespace

// Entries 0 and 1 were switched to standard; 2 is the companion of 0.
TEST(HdFallback, RestoresHdAndSkipsCopiesAlreadyHere) {
  struct Case {
    const char* what;
    // The order here does not carry over: {1, 0} comes back as {0, 1}, with 100 + 200 = 300 bytes.
    std::vector<size_t> missing;
    bool zeroHeldInHd;  // the packs hold entry 0 in HD form already
    std::vector<size_t> fetched;
    uint64_t bytes;
  };
  const Case cases[] = {
      {"a missing standard file", {0}, false, {0}, 100},
      {"a missing companion brings its file back", {2}, false, {0}, 100},
      {"both missing", {1, 0}, false, {0, 1}, 300},
      {"the HD copy is in the packs already", {0}, true, {}, 0},
  };
  for (const Case& c : cases) {
    PatchManifest m;
    m.files = {entry("a.dds", S, 10), entry("b.dds", S, 20), entry("a.std", C, 5)};
    StandardSwap swap;
    swap.hdOf[0] = {H, 100};
    swap.hdOf[1] = {H, 200};
    // This link turns a missing 2 into a fetch of 0, at the 100 bytes of its HD form.
    swap.companionOf[2] = 0;
    swap.standardFiles = {0, 1, 2};
    PackStore store;
    store.putEntry(packed("a.std", C, 5));
    if (c.zeroHeldInHd) store.putEntry(packed("a.dds", H, 100));
    HashCache cache;
    // The companion starts out both packed and cached, so the last two checks prove that the
    // fallback removed it from each.
    cache["a.std"] = HashCacheEntry();
    uint64_t total = 0;
    EXPECT_EQ(hdFallback(m, swap, c.missing, cache, store, total), c.fetched) << c.what;
    EXPECT_EQ(total, c.bytes) << c.what;
    EXPECT_EQ(m.files[0].sha256, H) << c.what;
    EXPECT_EQ(m.files[0].size, 100u) << c.what;
    EXPECT_EQ(store.findEntry("a.std"), nullptr) << c.what;
    EXPECT_EQ(cache.count("a.std"), 0u) << c.what;
  }
}
