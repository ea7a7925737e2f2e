/*
 * Checks the bytes behind the index's entries against their recorded digests and drops the entries
 * that differ. Entries are first reduced to distinct stretches, the pool then hashes those, and
 * the calling thread compares the results and edits the store. Since the store's entries change
 * only after all hashing has finished, a cancelled run leaves them as they were.
 */
#include "packs/pack_check.h"

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "base/sha256.h"

namespace {

struct Stretch {
  std::wstring path;
  uint64_t offset = 0;
  uint64_t size = 0;
  std::string digest;  // empty: could not be read
};

}  // namespace

bool dropDamagedEntries(PackStore& store, HashPool& pool, HANDLE cancel, PackCheck& check) {
  check = PackCheck();
  if (store.indexUnreadable()) return true;
  store.closePack();
  // Entries with the same bytes share a stretch; in pack and offset order, for the disk.
  using Where = std::tuple<int32_t, uint64_t, uint64_t>;
  std::map<Where, size_t> stretchOf;
  for (const auto& item : store.entries)
    stretchOf.emplace(Where(item.second.pack, item.second.offset, item.second.size), 0);
  std::vector<Stretch> stretches;
  for (auto& item : stretchOf) {
    item.second = stretches.size();
    Stretch stretch;
    stretch.path = store.packPath(std::get<0>(item.first));
    stretch.offset = std::get<1>(item.first);
    stretch.size = std::get<2>(item.first);
    stretches.push_back(stretch);
  }
  const bool finished = pool.runOrdered(
      stretches.size(),
      [&](size_t i) {
        // Each job writes only its own element and the vector no longer grows, so the jobs need no
        // lock.
        Stretch& s = stretches[i];
        if (s.path.empty() || !hashFileRangeSha256(s.path, s.offset, s.size, s.digest, cancel)) s.digest.clear();
      },
      [](size_t) {}, cancel);
  if (!finished || isSignalled(cancel)) return false;

  // Keys are collected first, because erasing from the map inside the range loop would invalidate
  // its iterator.
  std::vector<std::string> damaged;
  for (const auto& item : store.entries) {
    ++check.checked;
    const Stretch& s = stretches[stretchOf[Where(item.second.pack, item.second.offset, item.second.size)]];
    if (s.digest != item.second.sha256) damaged.push_back(item.first);
  }
  for (const std::string& key : damaged) {
    logPrintf("KVRes: %s was damaged in its pack; dropped", key.c_str());
    store.removeEntry(key);
  }
  check.damaged = static_cast<uint32_t>(damaged.size());
  return damaged.empty() || store.saveIndex();
}
