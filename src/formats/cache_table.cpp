/*
 * Keeps records in a deque and their texts in shared blocks, found through an open-addressed table
 * of record numbers. A lookup hashes the key and probes from there until it meets the key's record
 * or an empty place; set() writes through store(), which reuses a record's text space when the
 * length is unchanged. Erasing just marks a record as not live, so its number and its place in the
 * table stay until compactIfWasteful() rebuilds everything from the live entries. Walks sort
 * record numbers once in begin() and read the records through them afterwards.
 */
#include "formats/cache_table.h"

#include <algorithm>

#include "base/text.h"

namespace {

constexpr size_t kBlockBytes = 65536;
const char kHex[] = "0123456789abcdef";

uint32_t hashStep(uint32_t h, char c) { return (h ^ static_cast<unsigned char>(c)) * 16777619u; }

// 32-bit FNV-1a. hashOfKey() has to give the same value for a stored record, so the two change
// together.
size_t hashOf(std::string_view key) {
  uint32_t h = 2166136261u;
  for (char c : key) h = hashStep(h, c);
  return h;
}

uint16_t clampedLength(size_t length) { return static_cast<uint16_t>(std::min<size_t>(length, 65535)); }

// Upper-case digits are refused because digestOf() unpacks to lower case: a digest written in
// upper case would not come back as it was given.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// 64 lower-case hex digits into 32 bytes; false for anything else.
bool packDigest(std::string_view digest, char packed[32]) {
  if (digest.size() != 64) return false;
  for (size_t i = 0; i < 32; ++i) {
    const int high = hexValue(digest[2 * i]), low = hexValue(digest[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // For "a7" this is 10 * 16 + 7 = 167; digestOf() splits it again into 167 >> 4 = 10 and 167 &
    // 15 = 7.
    packed[i] = static_cast<char>(high * 16 + low);
  }
  return true;
}

bool isLowerOf(std::string_view key, std::string_view path) {
  // Lower-casing in ASCII keeps the byte count, so different lengths settle it without looking at
  // the text.
  if (key.size() != path.size()) return false;
  for (size_t i = 0; i < key.size(); ++i)
    if (key[i] != asciiLowerChar(path[i])) return false;
  return true;
}

}  // namespace

// The bytes the record takes in its block. A packed digest takes 32 there although digestLength
// says 64.
size_t HashCache::textLength(const Record& r) const {
  return r.pathLength + r.keyLength + (r.digestPacked ? 32 : r.digestLength);
}

size_t HashCache::digestOf(const Record& r, char digest[64]) const {
  const char* text = textOf(r) + r.pathLength + r.keyLength;
  if (!r.digestPacked) {
    std::copy(text, text + r.digestLength, digest);
    return r.digestLength;
  }
  for (size_t i = 0; i < 32; ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    digest[2 * i] = kHex[byte >> 4];
    digest[2 * i + 1] = kHex[byte & 15];
  }
  return 64;
}

std::string HashCache::keyOf(const Record& r) const {
  if (!r.keyIsLowerPath) return std::string(textOf(r) + r.pathLength, r.keyLength);
  std::string key(pathOf(r));
  for (char& c : key) c = asciiLowerChar(c);
  return key;
}

bool HashCache::keyIs(const Record& r, std::string_view key) const {
  if (r.keyIsLowerPath) return isLowerOf(key, pathOf(r));
  return std::string_view(textOf(r) + r.pathLength, r.keyLength) == key;
}

// Both branches must give one order, or the sort in begin() would be inconsistent where the two
// kinds of key mix. std::string compares as unsigned bytes, hence the casts below: byte 195 sorts
// after 'z' (122), not before it as a negative char.
bool HashCache::keyBefore(const Record& a, const Record& b) const {
  if (!a.keyIsLowerPath || !b.keyIsLowerPath) return keyOf(a) < keyOf(b);
  // Both keys lower-cased paths, the usual case: compared as they are made, as unsigned bytes.
  const std::string_view x = pathOf(a), y = pathOf(b);
  for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
    const unsigned char cx = static_cast<unsigned char>(asciiLowerChar(x[i]));
    const unsigned char cy = static_cast<unsigned char>(asciiLowerChar(y[i]));
    if (cx != cy) return cx < cy;
  }
  return x.size() < y.size();
}

// Hashes the key as find() would be given it, without building the string. A different result here
// would make grow() put the record where no lookup starts.
size_t HashCache::hashOfKey(const Record& r) const {
  if (!r.keyIsLowerPath) return hashOf(std::string_view(textOf(r) + r.pathLength, r.keyLength));
  uint32_t h = 2166136261u;
  for (char c : pathOf(r)) h = hashStep(h, asciiLowerChar(c));
  return h;
}

void HashCache::reserve(size_t entries) {
  while (table_.size() < entries * 2) grow();
}

size_t HashCache::find(std::string_view key) const { return findHashed(hashOf(key), key); }

// Needs a table that is not empty, since the mask of an empty one would be useless; get() and
// erase() check this and set() grows first. The loop ends because set() keeps at least half the
// places empty. An erased record still matches its key here, so callers look at its live flag.
size_t HashCache::findHashed(size_t hash, std::string_view key) const {
  const size_t mask = table_.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const uint32_t index = table_[at];
    if (index == 0 || keyIs(records_[index - 1], key)) return at;
  }
}

void HashCache::grow() {
  std::vector<uint32_t> old;
  old.swap(table_);
  // The size stays a power of two, as the masks need: 1024, 2048, 4096 and so on.
  table_.assign(old.empty() ? 1024 : old.size() * 2, 0);
  const size_t mask = table_.size() - 1;
  // Keys are unique: each goes to the first empty place from its hash.
  for (uint32_t index : old) {
    if (!index) continue;
    // Erased records are placed again too. Their texts are still in the blocks, so their keys can
    // be hashed.
    size_t at = hashOfKey(records_[index - 1]) & mask;
    while (table_[at]) at = (at + 1) & mask;
    table_[at] = index;
  }
}

// Writes the entry's texts and then the record. The old record is left alone until the last line,
// because its live flag and text length decide where the text goes and what is counted.
void HashCache::store(Record& r, std::string_view key, const HashCacheEntry& entry) {
  const std::string_view path = entry.path;
  char packed[32];
  const bool digestPacked = packDigest(entry.sha256, packed);
  const bool keyIsLowerPath = isLowerOf(key, path);
  // Starting from the old record carries over its block and offset, which the in-place case below
  // writes to.
  Record next = r;
  next.size = entry.size;
  next.lastWriteTime = entry.lastWriteTime;
  next.pathLength = clampedLength(path.size());
  next.keyLength = keyIsLowerPath ? 0 : clampedLength(key.size());
  next.digestLength = static_cast<uint8_t>(digestPacked ? 64 : std::min<size_t>(entry.sha256.size(), 255));
  next.keyIsLowerPath = keyIsLowerPath;
  next.digestPacked = digestPacked;
  next.live = true;
  const size_t need = textLength(next);
  // The same lengths, the usual case of a file written again, are stored in place.
  if (!r.live || textLength(r) != need) {
    if (r.live) wasted_ += textLength(r);
    if (blocks_.empty() || blockFree_ < need) {
      // A text longer than kBlockBytes gets a block of its own size. What was left of the previous
      // block stays unused, as new text goes to the last block alone.
      const size_t bytes = std::max(need, kBlockBytes);
      blocks_.emplace_back(new char[bytes]);
      blockFree_ = bytes;
      blockUsed_ = 0;
    }
    next.block = static_cast<uint32_t>(blocks_.size() - 1);
    next.offset = static_cast<uint32_t>(blockUsed_);
    blockUsed_ += need;
    blockFree_ -= need;
    textBytes_ += need;
  }
  char* text = blocks_[next.block].get() + next.offset;
  path.copy(text, next.pathLength);
  if (!keyIsLowerPath) key.copy(text + next.pathLength, next.keyLength);
  char* digest = text + next.pathLength + next.keyLength;
  if (digestPacked)
    std::copy(packed, packed + 32, digest);
  else
    std::string_view(entry.sha256).copy(digest, next.digestLength);
  if (!r.live) ++live_;
  r = next;
}

void HashCache::set(std::string_view key, const HashCacheEntry& entry) {
  // Counts erased records as well, since they hold places too. With 512 records in 1024 places the
  // next set() needs 1026, so the table doubles to 2048 first.
  if (table_.size() < (records_.size() + 1) * 2) grow();
  const size_t at = find(key);
  // An empty place means a new key. Otherwise the record found is written over, and an erased one
  // comes back to life under its old number.
  if (table_[at] == 0) {
    records_.emplace_back();
    table_[at] = static_cast<uint32_t>(records_.size());
  }
  store(records_[table_[at] - 1], key, entry);
}

std::optional<HashCacheEntry> HashCache::get(std::string_view key) const {
  if (table_.empty()) return std::nullopt;
  const uint32_t index = table_[find(key)];
  if (index == 0 || !records_[index - 1].live) return std::nullopt;
  return entryOf(records_[index - 1]);
}

HashCacheEntry HashCache::entryOf(const Record& r) const {
  HashCacheEntry entry;
  entry.size = r.size;
  entry.lastWriteTime = r.lastWriteTime;
  char digest[64];
  entry.sha256.assign(digest, digestOf(r, digest));
  entry.path.assign(pathOf(r));
  return entry;
}

bool HashCache::erase(std::string_view key) {
  if (table_.empty()) return false;
  const uint32_t index = table_[find(key)];
  if (index == 0 || !records_[index - 1].live) return false;
  Record& r = records_[index - 1];
  // The table place is kept: emptying it would cut the probe path of keys that were stored beyond
  // it.
  r.live = false;
  --live_;
  wasted_ += textLength(r);
  // Comes last because it may replace records_, after which r refers to nothing.
  compactIfWasteful();
  return true;
}

void HashCache::eraseIf(const std::function<bool(std::string_view key)>& erased) {
  for (Record& r : records_) {
    if (!r.live || !erased(keyOf(r))) continue;
    r.live = false;
    --live_;
    wasted_ += textLength(r);
  }
  // After the loop, since compacting replaces the deque being walked.
  compactIfWasteful();
}

void HashCache::moveTo(std::string_view key, std::string_view path, HashCache& into) {
  // A full copy of the entry, so it does not depend on this table's blocks when the key is erased.
  std::optional<HashCacheEntry> entry = get(key);
  if (!entry) return;
  entry->path.assign(path);
  into.set(key, *entry);
  erase(key);
}

// Only erasing compacts, never set(): a save walking the table with its lock let go between
// pieces meets only sets from the workers, and its record numbers stay good.
void HashCache::compactIfWasteful() {
  // Rebuilds when more than 4096 records are erased and they outnumber the live ones, or when over
  // 1 MiB of text is wasted and that is more than half of all text stored. The fixed minimums keep
  // small tables from being rebuilt again and again.
  const size_t erased = records_.size() - live_;
  const bool manyErased = erased > 4096 && erased > live_;
  const bool muchWasted = wasted_ > kBlockBytes * 16 && wasted_ * 2 > textBytes_;
  if (manyErased || muchWasted) *this = HashCache(*this);
}

// Reserving for the live entries avoids growing on the way. With none the table stays empty, a
// state get() and erase() allow for.
HashCache::HashCache(const HashCache& other) {
  reserve(other.live_);
  for (const Record& r : other.records_)
    if (r.live) set(other.keyOf(r), other.entryOf(r));
}

HashCache::const_iterator HashCache::begin() const {
  auto order = std::make_shared<std::vector<uint32_t>>();
  order->reserve(live_);
  for (size_t i = 0; i < records_.size(); ++i)
    if (records_[i].live) order->push_back(static_cast<uint32_t>(i));
  std::sort(order->begin(), order->end(),
            [this](uint32_t a, uint32_t b) { return keyBefore(records_[a], records_[b]); });
  const_iterator it;
  it.cache_ = this;
  it.order_ = std::move(order);
  it.skipErased();
  return it;
}

// The position must not be at the end. The path points into the block, so it lasts until that
// entry is written in place or the blocks are replaced; the digest is a copy.
HashCache::View HashCache::view(const const_iterator& at) const {
  const Record& r = records_[(*at.order_)[at.at_]];
  View v;
  v.size = r.size;
  v.lastWriteTime = r.lastWriteTime;
  v.path = pathOf(r);
  v.digestLength = digestOf(r, v.digest);
  return v;
}

void HashCache::const_iterator::skipErased() {
  while (!done()) {
    const uint32_t index = (*order_)[at_];
    if (index < cache_->records_.size() && cache_->records_[index].live) return;
    ++at_;
  }
}

// Fills the iterator's own item on each call, so a reference from an earlier call shows the new
// contents.
const HashCache::Item& HashCache::const_iterator::operator*() const {
  const Record& r = cache_->records_[(*order_)[at_]];
  item_.first = cache_->keyOf(r);
  item_.second = cache_->entryOf(r);
  return item_;
}

HashCache::const_iterator& HashCache::const_iterator::operator++() {
  ++at_;
  skipErased();
  return *this;
}

// Finished walks are equal to each other and to end(), which has no order at all. Unfinished ones
// are equal just when they share one begin()'s order and stand at the same position.
bool HashCache::const_iterator::operator==(const const_iterator& other) const {
  if (done() || other.done()) return done() == other.done();
  return order_ == other.order_ && at_ == other.at_;
}
