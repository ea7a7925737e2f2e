#include "formats/hash_cache.h"

#include "base/text.h"
#include "formats/manifest.h"
#include "formats/safe_path.h"

bool parseHashCacheLine(const std::string& line, HashCacheEntry& entry) {
  size_t first = line.find(' ');
  if (first == std::string::npos) return false;
  size_t second = line.find(' ', first + 1);
  if (second == std::string::npos) return false;
  size_t third = line.find(' ', second + 1);
  if (third == std::string::npos) return false;
  HashCacheEntry parsed;
  if (!parseDecimalU64(line.substr(0, first), parsed.size)) return false;
  if (!parseDecimalU64(line.substr(first + 1, second - first - 1), parsed.lastWriteTime)) return false;
  parsed.sha256 = line.substr(second + 1, third - second - 1);
  if (!isLowerHexDigest(asciiLower(parsed.sha256))) return false;  // stored as written
  parsed.path = line.substr(third + 1);
  if (parsed.path.empty() || !isSafeRelativePath(parsed.path)) return false;
  entry = std::move(parsed);
  return true;
}

void parseHashCache(const std::string& text, HashCache& cache) {
  cache.clear();
  // Line by line in one reused buffer: the cache has a line for every file of the client.
  std::string line;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    line.assign(text, start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    HashCacheEntry entry;
    if (line.empty() || !parseHashCacheLine(line, entry)) continue;
    std::string key = asciiLower(entry.path);
    cache[std::move(key)] = std::move(entry);
  }
}

std::string formatHashCache(const HashCache& cache) {
  std::string text;
  for (const auto& item : cache) {
    const HashCacheEntry& e = item.second;
    text += std::to_string(e.size) + " " + std::to_string(e.lastWriteTime) + " " + e.sha256 + " " +
            e.path + "\r\n";
  }
  return text;
}

const HashCacheEntry* trustedCacheEntry(const HashCache& cache, const std::string& key,
                                        uint64_t size, uint64_t lastWriteTime) {
  auto it = cache.find(key);
  if (it == cache.end()) return nullptr;
  if (it->second.size != size || it->second.lastWriteTime != lastWriteTime) return nullptr;
  return &it->second;
}

std::string contentKey(const std::string& sha256, uint64_t size) {
  return sha256 + formatString(":%llu", static_cast<unsigned long long>(size));
}
