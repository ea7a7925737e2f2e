// The hash cache text on any bytes: kept entries are safe, and the written text reads back
// the same cache.
#include "base/text.h"
#include "fuzz_check.h"
#include "formats/hash_cache.h"
#include "formats/safe_path.h"

namespace {

// All four fields count, and the path is compared with its case, so a round trip that only changed
// the case of a path would fail even though the key stays the same.
bool sameEntry(const HashCacheEntry& a, const HashCacheEntry& b) {
  return a.size == b.size && a.lastWriteTime == b.lastWriteTime && a.sha256 == b.sha256 &&
         a.path == b.path;
}

// Walks both caches in step, so both must iterate in the same order. The size check has to come
// first: only i is tested against its end, and j would run past a shorter b.
bool sameCache(const HashCache& a, const HashCache& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    if (i->first != j->first || !sameEntry(i->second, j->second)) return false;
  return true;
}

// Takes upper-case digits too, unlike fuzzIsLowerHex64.
bool isHex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  HashCache cache;
  cache["stale"] = HashCacheEntry();  // parsing replaces the whole cache
  parseHashCache(text, cache);

  for (const auto& item : cache) {
    const HashCacheEntry& e = item.second;
    FUZZ_CHECK(item.first == asciiLower(e.path));
    FUZZ_CHECK(isSafeRelativePath(e.path));
    FUZZ_CHECK(isHex64(e.sha256));
    // The entry must come back for its exact size and write time, and a difference of one in
    // either must be enough to refuse it.
    const auto trusted = trustedCacheEntry(cache, item.first, e.size, e.lastWriteTime);
    FUZZ_CHECK(trusted && sameEntry(*trusted, e));
    FUZZ_CHECK(!trustedCacheEntry(cache, item.first, e.size + 1, e.lastWriteTime));
    FUZZ_CHECK(!trustedCacheEntry(cache, item.first, e.size, e.lastWriteTime + 1));
  }

  // A later valid line of a key wins: the cache holds each key's last valid line.
  HashCache last;
  size_t start = 0;
  // A last line without a line feed ends at the text's end, and start then passes the size and
  // stops the loop.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // Drops one carriage return at most, so a line ending in two keeps the first.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    HashCacheEntry entry;
    // Assignment through the index overwrites an earlier entry of the same key; an insert would
    // keep the first.
    if (parseHashCacheLine(line, entry)) last[asciiLower(entry.path)] = entry;
  }
  FUZZ_CHECK(sameCache(last, cache));

  const std::string written = formatHashCache(cache);
  HashCache again;
  parseHashCache(written, again);
  FUZZ_CHECK(sameCache(again, cache));
  // The input itself can't be compared, since refused lines and earlier duplicates are gone from
  // the cache.
  FUZZ_CHECK(formatHashCache(again) == written);
  return 0;
}
