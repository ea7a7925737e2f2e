/*
 * Turns cache text into table entries and back, one line an entry: size, write time, digest and
 * path, parted by single blanks. Reading cuts the text at LF, checks each line into a fresh entry
 * and files it under its lower-cased path; a line that fails is skipped and the rest still load.
 * Writing walks the table and appends the same fields in the same order, whole or in pieces.
 */
#include "formats/hash_cache.h"

#include <string_view>

#include "base/text.h"
#include "formats/manifest.h"
#include "formats/safe_path.h"

namespace {

// 64 hex digits of either case: a digest is stored as written.
bool isHexDigestAnyCase(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    const char lower = asciiLowerChar(c);
    if (!((lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'f'))) return false;
  }
  return true;
}

// The parts of one line, in place; false when it has fewer than four.
bool splitCacheLine(std::string_view line, std::string_view parts[4]) {
  // Only three blanks are looked for, so the path may hold blanks itself: "5 7 <digest> a b.txt"
  // gives "a b.txt".
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t blank = line.find(' ', start);
    if (blank == std::string_view::npos) return false;
    parts[i] = line.substr(start, blank - start);
    start = blank + 1;
  }
  parts[3] = line.substr(start);
  return true;
}

// The cache has a line for every file of the client and is read and written on every
// start: the lines are taken apart in place, without a string for each piece.
bool parseCacheLine(std::string_view line, HashCacheEntry& entry) {
  std::string_view parts[4];
  if (!splitCacheLine(line, parts)) return false;
  // Filled apart from the output, so a line refused halfway leaves the caller's entry as it was.
  HashCacheEntry parsed;
  if (!parseDecimalU64(std::string(parts[0]), parsed.size)) return false;
  if (!parseDecimalU64(std::string(parts[1]), parsed.lastWriteTime)) return false;
  if (!isHexDigestAnyCase(parts[2])) return false;
  parsed.path.assign(parts[3]);
  if (parsed.path.empty() || !isSafeRelativePath(parsed.path)) return false;
  parsed.sha256.assign(parts[2]);
  entry = std::move(parsed);
  return true;
}

// Digits come out lowest first and are appended backwards: 120 is held as 0, 2, 1. Twenty places
// fit the largest 64-bit value, and the do loop makes 0 give "0".
void appendDecimal(std::string& text, uint64_t value) {
  char digits[20];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  while (n) text += digits[--n];
}

void appendCacheLine(std::string& text, const HashCache::View& e) {
  appendDecimal(text, e.size);
  text += ' ';
  appendDecimal(text, e.lastWriteTime);
  text += ' ';
  text += e.sha256();
  text += ' ';
  text += e.path;
  text += "\r\n";
}

}  // namespace

bool parseHashCacheLine(const std::string& line, HashCacheEntry& entry) { return parseCacheLine(line, entry); }

void parseHashCache(const std::string& text, HashCache& cache) {
  cache.clear();
  addHashCacheLines(text, cache);
}

void addHashCacheLines(std::string_view all, HashCache& cache) {
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\n', start);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(start, end - start);
    // Lands past the end when the last line has no LF, which ends the loop.
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    HashCacheEntry entry;
    if (line.empty() || !parseCacheLine(line, entry)) continue;
    // Only the key is folded; the entry keeps its path as written.
    std::string key = entry.path;
    for (char& c : key) c = asciiLowerChar(c);
    cache.set(key, entry);
  }
}

// The length is tested before each line, so `bytes` must be above 0: with 0 the text stays empty
// and `from` never moves.
std::string formatHashCachePiece(const HashCache& cache, HashCache::const_iterator& from, size_t bytes) {
  std::string text;
  for (; from != cache.end() && text.size() < bytes; ++from) appendCacheLine(text, cache.view(from));
  return text;
}

std::string formatHashCache(const HashCache& cache) {
  std::string text;
  for (auto from = cache.begin(); from != cache.end(); ++from) appendCacheLine(text, cache.view(from));
  return text;
}

// Any difference in write time counts, an older one too. The key must be lower-cased, as
// addHashCacheLines files it.
std::optional<HashCacheEntry> trustedCacheEntry(const HashCache& cache, std::string_view key, uint64_t size,
                                                uint64_t lastWriteTime) {
  std::optional<HashCacheEntry> entry = cache.get(key);
  if (entry && (entry->size != size || entry->lastWriteTime != lastWriteTime)) entry.reset();
  return entry;
}

// The digest's case is kept, so keys match only when both digests are written alike.
std::string contentKey(const std::string& sha256, uint64_t size) {
  return sha256 + formatString(":%llu", static_cast<unsigned long long>(size));
}
