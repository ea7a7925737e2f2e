#include "packs/compaction.h"

#include <winioctl.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/files.h"
#include "base/handles.h"
#include "base/log.h"
#include "base/process.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/wintext.h"

namespace {

bool systemMakeSparse(HANDLE file) {
  DWORD returned = 0;
  return DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr) != 0;
}

bool systemZeroRange(HANDLE file, uint64_t start, uint64_t end) {
  FILE_ZERO_DATA_INFORMATION range;
  range.FileOffset.QuadPart = static_cast<LONGLONG>(start);
  range.BeyondFinalZero.QuadPart = static_cast<LONGLONG>(end);
  DWORD returned = 0;
  return DeviceIoControl(file, FSCTL_SET_ZERO_DATA, &range, sizeof range, nullptr, 0, &returned, nullptr) != 0;
}

const HoleCalls kSystemHoleCalls = {&systemMakeSparse, &systemZeroRange};

std::string nameOf(const PackStore& store, int32_t number) { return wideToUtf8(store.packNames[number]); }

}  // namespace

void deleteStrayPacks(const PackStore& store) {
  if (store.indexUnreadable() || store.openPack) return;
  std::set<std::string> named;
  for (const std::wstring& name : store.packNames)
    if (!name.empty()) named.insert(asciiLower(wideToUtf8(name)));
  WIN32_FIND_DATAW found;
  UniqueFindHandle find(FindFirstFileW((baseDir + L"\\KVRes*.pak").c_str(), &found));
  if (!find) return;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::string name = asciiLower(wideToUtf8(found.cFileName));
    // The pattern also matches through 8.3 names ("KVRes1.pakx" is "KVRES1~1.PAK").
    if (!startsWith(name, "kvres") || !endsWith(name, ".pak")) continue;
    if (named.count(name)) continue;
    if (DeleteFileW((baseDir + L"\\" + found.cFileName).c_str())) logPrintf("KVRes: deleted stray %s", name.c_str());
  } while (FindNextFileW(find.get(), &found));
}

uint64_t punchHoles(PackStore& store, const std::vector<PackEntry>& removedEntries, const HoleCalls* calls) {
  if (store.indexUnreadable()) return 0;
  if (!calls) calls = &kSystemHoleCalls;
  store.closePack();
  const std::map<PackLocation, uint64_t> live = store.liveLocations();

  // Per pack: gaps keyed by their start, so removed entries in one dead stretch give one gap.
  std::map<int32_t, std::map<uint64_t, uint64_t>> gaps;
  for (const PackEntry& removed : removedEntries) {
    if (removed.size == 0 || store.packPath(removed.pack).empty()) continue;
    const uint64_t fileSize = store.packFileSize(removed.pack);
    if (fileSize == 0 || removed.offset > fileSize || removed.size > fileSize - removed.offset) continue;
    const uint64_t end = removed.offset + removed.size;
    uint64_t prevLiveEnd = 0, nextLiveStart = fileSize;
    for (auto it = live.lower_bound(PackLocation(removed.pack, 0));
         it != live.end() && it->first.first == removed.pack; ++it) {
      const uint64_t start = it->first.second;
      if (start < removed.offset) {
        // The furthest end of anything that starts before: never zero a live byte.
        prevLiveEnd = std::max(prevLiveEnd, start + it->second);
      } else {
        nextLiveStart = start;
        break;
      }
    }
    if (removed.offset >= prevLiveEnd && end <= nextLiveStart && prevLiveEnd < nextLiveStart)
      gaps[removed.pack][prevLiveEnd] = nextLiveStart;
  }

  uint64_t total = 0;
  for (const auto& pack : gaps) {
    const std::string name = nameOf(store, pack.first);
    UniqueHandle file = openFile(store.packPath(pack.first).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                                 OPEN_EXISTING);
    if (!file) {
      logPrintf("p1084: cannot open %s: %s", name.c_str(), errorText(GetLastError()).c_str());
      continue;
    }
    if (!calls->makeSparse(file.get())) {
      logPrintf("p1084: %s cannot have holes: %s", name.c_str(), errorText(GetLastError()).c_str());
      continue;
    }
    uint64_t freed = 0;
    for (const auto& gap : pack.second) {
      const uint64_t length = gap.second - gap.first;
      if (calls->zeroRange(file.get(), gap.first, gap.second))
        freed += length;
      else
        logPrintf("p1084: cannot free %llu bytes of %s: %s", static_cast<unsigned long long>(length), name.c_str(),
                  errorText(GetLastError()).c_str());
    }
    logPrintf("p1084: freed %llu bytes in %u gaps of %s", static_cast<unsigned long long>(freed),
              static_cast<unsigned>(pack.second.size()), name.c_str());
    total += freed;
  }
  return total;
}

namespace {

// One pack's live entries copied to other packs; false with the error when the pass must stop.
bool compactOnePack(PackStore& store, int32_t number, int32_t minNumber, HANDLE cancel,
                    const CompactProgress& progress, uint64_t& moved, uint64_t totalToMove, std::string& error) {
  const std::string name = nameOf(store, number);
  const std::wstring oldPath = store.packPath(number);
  std::vector<std::string> keys;
  for (const auto& item : store.entries)
    if (item.second.pack == number) keys.push_back(item.first);
  std::stable_sort(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) {
    return store.entries[a].offset < store.entries[b].offset;
  });

  UniqueHandle old = openFile(oldPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
  if (!old) {
    error = "open " + name + ": " + errorText(GetLastError());
    return false;
  }
  // (offset, size) of the old pack to where it went; a location found damaged maps to -1.
  std::map<std::pair<uint64_t, uint64_t>, PackLocation> done;
  std::vector<std::string> damaged;
  for (const std::string& key : keys) {
    PackEntry& entry = store.entries[key];
    const std::pair<uint64_t, uint64_t> where(entry.offset, entry.size);
    auto previous = done.find(where);
    if (previous != done.end()) {
      if (previous->second.first < 0) {
        damaged.push_back(key);
      } else {
        entry.pack = previous->second.first;
        entry.offset = previous->second.second;
      }
      continue;
    }
    const int32_t target = store.choosePackFor(entry.size, number, minNumber);
    if (!store.openPackForWrite(target, error)) {
      old.reset();
      store.saveIndex();
      return false;
    }
    if (!seekTo(old.get(), entry.offset)) {
      error = "seek " + name + ": " + errorText(GetLastError());
      old.reset();
      store.saveIndex();
      return false;
    }
    Sha256Hasher hasher;
    uint64_t offset = 0;
    if (hasher.reset() != 0) {
      error = "sha256: cannot start a hash";
      old.reset();
      store.saveIndex();
      return false;
    }
    if (!store.appendToPack(old.get(), entry.size, &hasher, cancel, offset, error)) {
      old.reset();
      store.saveIndex();
      return false;
    }
    if (hasher.finishHex() == entry.sha256) {
      entry.pack = target;
      entry.offset = offset;
      done[where] = PackLocation(target, offset);
    } else {
      damaged.push_back(key);
      done[where] = PackLocation(-1, 0);
    }
    moved += entry.size;
    if (progress) progress(moved, totalToMove);
  }
  old.reset();
  for (const std::string& key : damaged) {
    logPrintf("KVRes: %s was damaged in its pack; dropped", key.c_str());
    store.removeEntry(key);
  }
  store.packNames[number].clear();
  if (!store.saveIndex()) {
    error = "save index";
    return false;
  }
  // Only now that no entry names it may the old file go.
  if (!DeleteFileW(oldPath.c_str()))
    logPrintf("KVRes: cannot delete %s: %s", name.c_str(), errorText(GetLastError()).c_str());
  return true;
}

}  // namespace

bool compactPacks(PackStore& store, HANDLE cancel, const CompactProgress& progress, std::string& error, bool force,
                  uint64_t threshold) {
  error.clear();
  if (store.indexUnreadable()) {
    error = "KVRes.idx could not be read";
    return false;
  }
  store.closePack();
  std::map<int32_t, uint64_t> liveOf;
  for (const auto& location : store.liveLocations()) liveOf[location.first.first] += location.second;

  std::vector<int32_t> selected;
  uint64_t totalToMove = 0;
  for (size_t i = 0; i < store.packNames.size(); ++i) {
    const int32_t number = static_cast<int32_t>(i);
    if (store.packNames[i].empty()) continue;
    const uint64_t size = store.packFileSize(number);
    const uint64_t live = liveOf[number];
    if (size <= live) continue;
    const uint64_t dead = size - live;
    if (dead <= threshold) continue;
    if (!force && dead <= size / 4) continue;  // dead * 4 > size, without overflow
    selected.push_back(number);
    totalToMove += live;
  }
  if (selected.empty()) return true;

  const int32_t minNumber = static_cast<int32_t>(store.packNames.size());
  uint64_t moved = 0;
  for (int32_t number : selected) {
    logPrintf("KVRes: compacting %s (%llu of %llu bytes live)", nameOf(store, number).c_str(),
              static_cast<unsigned long long>(liveOf[number]),
              static_cast<unsigned long long>(store.packFileSize(number)));
    if (!compactOnePack(store, number, minNumber, cancel, progress, moved, totalToMove, error)) return false;
  }
  return true;
}
