// The hash cache's entries in memory: a flat table over texts kept a block at a time, under
// half of what a tree of strings costs per entry. Pure; one writer at a time (the caller
// locks), readers of a table nobody writes may share it.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct HashCacheEntry {
  uint64_t size = 0;
  uint64_t lastWriteTime = 0;  // 100-ns intervals since 1601-01-01 UTC, as the system reports
  std::string sha256;          // 64 hex digits, as stored
  std::string path;            // the manifest path, spelled as in the manifest
};

// Keyed by the path lower-cased in ASCII (the manifest key); walked in key order.
class HashCache {
 public:
  struct Item {
    std::string first;  // the key
    HashCacheEntry second;
  };

  // Walks the entries there were when begin() was called, in key order; an entry erased
  // meanwhile is passed over, one changed meanwhile is read as it is now.
  class const_iterator {
   public:
    const Item& operator*() const;
    const Item* operator->() const { return &**this; }
    const_iterator& operator++();
    bool operator==(const const_iterator& other) const;
    bool operator!=(const const_iterator& other) const { return !(*this == other); }

   private:
    friend class HashCache;
    void skipErased();
    bool done() const { return !order_ || at_ >= order_->size(); }
    const HashCache* cache_ = nullptr;
    std::shared_ptr<const std::vector<uint32_t>> order_;
    size_t at_ = 0;
    mutable Item item_;
  };

  // What cache[key] = entry needs: the entry stored compactly under key.
  class Slot {
   public:
    Slot& operator=(const HashCacheEntry& entry) {
      cache_.set(key_, entry);
      return *this;
    }

   private:
    friend class HashCache;
    Slot(HashCache& cache, std::string_view key) : cache_(cache), key_(key) {}
    HashCache& cache_;
    std::string key_;
  };

  HashCache() = default;
  HashCache(const HashCache& other);  // only its live entries
  HashCache(HashCache&&) = default;
  HashCache& operator=(const HashCache& other) { return *this = HashCache(other); }
  HashCache& operator=(HashCache&&) = default;

  size_t size() const { return live_; }
  bool empty() const { return live_ == 0; }
  void clear() { *this = HashCache(); }
  void swap(HashCache& other) { std::swap(*this, other); }
  void reserve(size_t entries);

  Slot operator[](std::string_view key) { return Slot(*this, key); }
  void set(std::string_view key, const HashCacheEntry& entry);
  std::optional<HashCacheEntry> get(std::string_view key) const;
  size_t count(std::string_view key) const { return get(key) ? 1 : 0; }
  HashCacheEntry at(std::string_view key) const { return get(key).value(); }
  bool erase(std::string_view key);
  void eraseIf(const std::function<bool(std::string_view key)>& erased);
  // Moves key's entry, its path spelled as given, into `into` (replacing one there): a
  // re-check of many files holds each entry once.
  void moveTo(std::string_view key, std::string_view path, HashCache& into);

  const_iterator begin() const;
  const_iterator end() const { return const_iterator(); }

  // The stored texts of the entry at a walk's position, without a copy of its path: for
  // writing the file.
  struct View {
    uint64_t size, lastWriteTime;
    std::string_view path;
    char digest[64];
    size_t digestLength;
    std::string_view sha256() const { return std::string_view(digest, digestLength); }
  };
  View view(const const_iterator& at) const;

 private:
  // Texts: the path, then the key unless it is the path lower-cased, then the digest (32
  // bytes when it is 64 lower-case hex digits, as the launcher writes them, else as written).
  struct Record {
    uint64_t size = 0;
    uint64_t lastWriteTime = 0;
    uint32_t block = 0;
    uint32_t offset = 0;
    uint16_t pathLength = 0;
    uint16_t keyLength = 0;  // 0 when the key is the path lower-cased
    uint8_t digestLength = 0;
    bool live = false;
    bool keyIsLowerPath = false;
    bool digestPacked = false;
  };

  const char* textOf(const Record& r) const { return blocks_[r.block].get() + r.offset; }
  std::string_view pathOf(const Record& r) const { return std::string_view(textOf(r), r.pathLength); }
  size_t textLength(const Record& r) const;
  size_t digestOf(const Record& r, char digest[64]) const;
  std::string keyOf(const Record& r) const;
  bool keyIs(const Record& r, std::string_view key) const;
  bool keyBefore(const Record& a, const Record& b) const;
  size_t hashOfKey(const Record& r) const;
  // The table position of key: its record's, or the empty one where it would go.
  size_t find(std::string_view key) const;
  size_t findHashed(size_t hash, std::string_view key) const;
  void store(Record& r, std::string_view key, const HashCacheEntry& entry);
  void grow();
  void compactIfWasteful();
  HashCacheEntry entryOf(const Record& r) const;

  std::deque<Record> records_;  // no spare capacity to speak of, none moved as it grows
  std::vector<uint32_t> table_;  // record index + 1; 0 for an empty place
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t blockFree_ = 0;  // bytes left in the last block
  size_t blockUsed_ = 0;
  size_t live_ = 0;
  size_t wasted_ = 0;  // text bytes of erased and replaced entries
  size_t textBytes_ = 0;
};
