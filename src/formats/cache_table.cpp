#include "formats/cache_table.h"

#include <algorithm>

#include "base/text.h"

namespace {

constexpr size_t kBlockBytes = 65536;

size_t hashOf(std::string_view key) {
  uint32_t h = 2166136261u;
  for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

uint16_t clampedLength(size_t length) { return static_cast<uint16_t>(std::min<size_t>(length, 65535)); }

}  // namespace

std::string_view HashCache::pathOf(const Record& r) const {
  if (r.pathIsKey) return keyOf(r);
  return std::string_view(textOf(r) + r.keyLength, r.pathLength);
}

std::string_view HashCache::digestOf(const Record& r) const {
  const size_t at = r.keyLength + (r.pathIsKey ? 0 : r.pathLength);
  return std::string_view(textOf(r) + at, r.digestLength);
}

void HashCache::reserve(size_t entries) {
  records_.reserve(entries);
  while (table_.size() < entries * 2) grow();
}

size_t HashCache::find(std::string_view key) const {
  const size_t mask = table_.size() - 1;
  for (size_t at = hashOf(key) & mask;; at = (at + 1) & mask) {
    const uint32_t index = table_[at];
    if (index == 0 || keyOf(records_[index - 1]) == key) return at;
  }
}

void HashCache::grow() {
  std::vector<uint32_t> old;
  old.swap(table_);
  table_.assign(old.empty() ? 1024 : old.size() * 2, 0);
  for (uint32_t index : old)
    if (index) table_[find(keyOf(records_[index - 1]))] = index;
}

void HashCache::store(Record& r, std::string_view key, const HashCacheEntry& entry) {
  const std::string_view path = entry.path;
  const bool pathIsKey = path == key;
  const uint16_t keyLength = clampedLength(key.size());
  const uint16_t pathLength = clampedLength(pathIsKey ? 0 : path.size());
  const uint16_t digestLength = clampedLength(entry.sha256.size());
  const size_t need = keyLength + pathLength + digestLength;
  r.size = entry.size;
  r.lastWriteTime = entry.lastWriteTime;
  const bool samePlace = r.live && r.keyLength == keyLength && r.pathLength == pathLength &&
                         r.digestLength == digestLength && r.pathIsKey == pathIsKey;
  // The same lengths, the usual case of a file written again, are stored in place.
  if (!samePlace) {
    if (r.live) wasted_ += r.keyLength + (r.pathIsKey ? 0 : r.pathLength) + r.digestLength;
    if (blocks_.empty() || blockFree_ < need) {
      const size_t bytes = std::max(need, kBlockBytes);
      blocks_.emplace_back(new char[bytes]);
      blockFree_ = bytes;
      blockUsed_ = 0;
    }
    r.block = static_cast<uint32_t>(blocks_.size() - 1);
    r.offset = static_cast<uint32_t>(blockUsed_);
    blockUsed_ += need;
    blockFree_ -= need;
    textBytes_ += need;
  }
  char* text = blocks_[r.block].get() + r.offset;
  key.copy(text, keyLength);
  if (!pathIsKey) path.copy(text + keyLength, pathLength);
  std::string_view(entry.sha256).copy(text + keyLength + pathLength, digestLength);
  r.keyLength = keyLength;
  r.pathLength = pathLength;
  r.digestLength = digestLength;
  r.pathIsKey = pathIsKey;
  if (!r.live) ++live_;
  r.live = true;
}

void HashCache::set(std::string_view key, const HashCacheEntry& entry) {
  if (table_.size() < (records_.size() + 1) * 2) grow();
  const size_t at = find(key);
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

bool HashCache::erase(std::string_view key) {
  if (table_.empty()) return false;
  const uint32_t index = table_[find(key)];
  if (index == 0 || !records_[index - 1].live) return false;
  Record& r = records_[index - 1];
  r.live = false;
  --live_;
  wasted_ += r.keyLength + (r.pathIsKey ? 0 : r.pathLength) + r.digestLength;
  compactIfWasteful();
  return true;
}

void HashCache::eraseIf(const std::function<bool(std::string_view key)>& erased) {
  for (Record& r : records_) {
    if (!r.live || !erased(keyOf(r))) continue;
    r.live = false;
    --live_;
    wasted_ += r.keyLength + (r.pathIsKey ? 0 : r.pathLength) + r.digestLength;
  }
  compactIfWasteful();
}

void HashCache::moveTo(std::string_view key, std::string_view path, HashCache& into) {
  std::optional<HashCacheEntry> entry = get(key);
  if (!entry) return;
  entry->path.assign(path);
  into.set(key, *entry);
  erase(key);
}

// Only erasing compacts, never set(): a save walking the table with its lock let go between
// pieces meets only sets from the workers, and its record numbers stay good.
void HashCache::compactIfWasteful() {
  const size_t erased = records_.size() - live_;
  const bool manyErased = erased > 4096 && erased > live_;
  const bool muchWasted = wasted_ > kBlockBytes * 16 && wasted_ * 2 > textBytes_;
  if (!manyErased && !muchWasted) return;
  *this = HashCache(*this);
}

HashCache::HashCache(const HashCache& other) {
  reserve(other.live_);
  for (const Record& r : other.records_)
    if (r.live) set(other.keyOf(r), other.entryOf(r));
}

HashCacheEntry HashCache::entryOf(const Record& r) const {
  HashCacheEntry entry;
  entry.size = r.size;
  entry.lastWriteTime = r.lastWriteTime;
  entry.sha256.assign(digestOf(r));
  entry.path.assign(pathOf(r));
  return entry;
}

HashCache::const_iterator HashCache::begin() const {
  auto order = std::make_shared<std::vector<uint32_t>>();
  order->reserve(live_);
  for (size_t i = 0; i < records_.size(); ++i)
    if (records_[i].live) order->push_back(static_cast<uint32_t>(i));
  std::sort(order->begin(), order->end(),
            [this](uint32_t a, uint32_t b) { return keyOf(records_[a]) < keyOf(records_[b]); });
  const_iterator it;
  it.cache_ = this;
  it.order_ = std::move(order);
  it.skipErased();
  return it;
}

HashCache::View HashCache::view(const const_iterator& at) const {
  const Record& r = records_[(*at.order_)[at.at_]];
  return {r.size, r.lastWriteTime, digestOf(r), pathOf(r)};
}

void HashCache::const_iterator::skipErased() {
  while (!done()) {
    const uint32_t index = (*order_)[at_];
    if (index < cache_->records_.size() && cache_->records_[index].live) return;
    ++at_;
  }
}

const HashCache::Item& HashCache::const_iterator::operator*() const {
  const View v = cache_->view(*this);
  item_.first.assign(cache_->keyOf(cache_->records_[(*order_)[at_]]));
  item_.second.size = v.size;
  item_.second.lastWriteTime = v.lastWriteTime;
  item_.second.sha256.assign(v.sha256);
  item_.second.path.assign(v.path);
  return item_;
}

HashCache::const_iterator& HashCache::const_iterator::operator++() {
  ++at_;
  skipErased();
  return *this;
}

bool HashCache::const_iterator::operator==(const const_iterator& other) const {
  if (done() || other.done()) return done() == other.done();
  return order_ == other.order_ && at_ == other.at_;
}
