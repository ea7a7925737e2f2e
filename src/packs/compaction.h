// Getting the dead space of the packs back: deleting pack files the index no longer
// names, turning removed entries into sparse holes, and rewriting wasteful packs. Runs on
// the update run's thread with the store in exclusive use. Nothing here touches a pack
// while the store's index could not be read.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/hash_pool.h"
#include "packs/pack_store.h"

// Rewrite thresholds: the general rule, and the one after removed entries could not be
// turned into holes.
constexpr uint64_t kCompactThreshold = 67108864;      // 64 MiB
constexpr uint64_t kHoleFallbackThreshold = 8388608;  // 8 MiB
// While a pack is emptied, a flush of the copies starts after about this many bytes moved
// (more with a large index), and at the next such point the index is saved naming the copies
// it made durable, so that a pass cut short keeps what it copied without waiting on a flush.
constexpr uint64_t kCompactKeepBytes = 33554432;  // 32 MiB
// ... and at most about this many times per pack: a save waits on the disk's journal, which
// a busy disk makes slow.
constexpr uint64_t kCompactKeepsPerPack = 8;

// Deletes every "KVRes*.pak" in the game folder that the index does not name (compared
// without regard to ASCII case). Does nothing while a pack is open for appending.
void deleteStrayPacks(const PackStore& store);

// The two file-system calls behind holes. Tests stand in for file systems with and
// without sparse files; null means the real ones.
struct HoleCalls {
  bool (*makeSparse)(HANDLE file);                                // false: GetLastError says why
  bool (*zeroRange)(HANDLE file, uint64_t start, uint64_t end);  // releases [start, end)
};

// removedEntries have just left the index. Each stretch of a pack between live data that
// such an entry lies in becomes a zero-filled hole; file sizes stay. Returns the bytes
// freed, 0 when the file system has no holes to give.
uint64_t punchHoles(PackStore& store, const std::vector<PackEntry>& removedEntries,
                    const HoleCalls* calls = nullptr);

using CompactProgress = std::function<void(uint64_t done, uint64_t total)>;

// Moves the live entries of every pack with more than `threshold` dead bytes (and, unless
// force, more than a quarter of it dead) into other packs, saves the index and deletes the
// old file. An interruption leaves either the old index with the old pack or the new
// index without it; inside a pack, the index saved as the pass went names the copies made
// until then (the rest still in the old pack), and the next pass goes on from there. Every
// copy is read back and proven by its digest (on the hashing pool, null: one for this
// call) before the index names it; entries whose bytes prove damaged are dropped (fetched
// again later).
bool compactPacks(PackStore& store, HANDLE cancel, const CompactProgress& progress, std::string& error,
                  bool force, uint64_t threshold, HashPool* pool = nullptr);
