// The hash cache, Ini/KVLauncher.cache: for each loose file the size and write time at
// which its digest was taken. Its record, text and trust rule; pure, any thread. Loading
// and saving the file: loadHashCache and saveHashCache in verify.h.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formats/cache_table.h"

// One line without its line end. False for a malformed line, and for a path that could
// leave the game folder (the path later decides which loose files are deleted).
bool parseHashCacheLine(const std::string& line, HashCacheEntry& entry);
// Replaces the cache with the valid lines of text; a later line wins over an earlier one
// with the same key.
void parseHashCache(const std::string& text, HashCache& cache);
// Adds the valid lines of text (a piece of the file cut after a line end, or its end) to the
// cache, as parseHashCache does, without clearing it first.
void addHashCacheLines(std::string_view text, HashCache& cache);
std::string formatHashCache(const HashCache& cache);
// The same text a piece at a time: the lines of the entries from `from` on, until the piece
// reaches `bytes` (whole lines, so a little more) or the entries end; `from` moves past them.
std::string formatHashCachePiece(const HashCache& cache, HashCache::const_iterator& from, size_t bytes);

// The entry of `key` when it still stands for the file: same size, same write time.
std::optional<HashCacheEntry> trustedCacheEntry(const HashCache& cache, std::string_view key, uint64_t size,
                                                uint64_t lastWriteTime);

// digest + ":" + decimal size: a file's content whatever its name.
std::string contentKey(const std::string& sha256, uint64_t size);
