#include "packs/compaction.h"

#include <winioctl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <map>
#include <set>

#include "base/files.h"
#include "base/handles.h"
#include "base/hash_pool.h"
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

// Entries up to this size are read and hashed in memory by the pool and copied from there;
// larger ones are hashed by the pool where they lie and then copied from the pack.
constexpr uint64_t kInMemoryLimit = 4194304;  // 4 MiB

// One location of the old pack (entries with the same bytes share it) and where it went.
struct Move {
  uint64_t offset = 0;
  uint64_t size = 0;
  std::string sha256;
  int32_t target = -1;  // set once copied
  uint64_t newOffset = 0;
  bool proven = false;  // the bytes copied are those whose digest matched
};

// `size` bytes of the file from `offset` (its own handle, so threads may share the file).
bool readRange(const std::wstring& path, uint64_t offset, uint64_t size, std::string& bytes) {
  UniqueHandle file = openFile(path.c_str(), GENERIC_READ, kShareAll, OPEN_EXISTING);
  if (!file || !seekTo(file.get(), offset)) return false;
  bytes.resize(static_cast<size_t>(size));
  DWORD got = 0;
  if (size > 0 && (!ReadFile(file.get(), &bytes[0], static_cast<DWORD>(size), &got, nullptr) || got != size)) {
    if (got != size) SetLastError(ERROR_HANDLE_EOF);
    return false;
  }
  return true;
}

// The next location appended to the open pack, from memory (the bytes that were hashed) or
// from the old pack; false with the error when it cannot be.
bool copyMove(PackStore& store, HANDLE old, int32_t number, int32_t minNumber, HANDLE cancel, Move& move,
              const std::string* bytes, std::string& error) {
  const int32_t target = store.choosePackFor(move.size, number, minNumber);
  if (!store.openPackForWrite(target, error)) return false;
  if (bytes) {
    if (!store.appendBytesToPack(bytes->data(), move.size, move.newOffset, error)) return false;
  } else {
    if (!seekTo(old, move.offset)) {
      error = "seek " + nameOf(store, number) + ": " + errorText(GetLastError());
      return false;
    }
    if (!store.appendToPack(old, move.size, nullptr, cancel, move.newOffset, error)) return false;
  }
  move.target = target;
  return true;
}

// One pack's live entries copied to other packs; false with the error when the pass must
// stop. The pool reads and hashes the entries ahead in parallel; this thread appends them in
// order from the very bytes that were hashed, so only proven bytes go into the index.
bool compactOnePack(PackStore& store, int32_t number, int32_t minNumber, HANDLE cancel, HashPool& pool,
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
  std::vector<Move> moves;
  std::map<std::pair<uint64_t, uint64_t>, size_t> moveOf;  // (offset, size) to its move
  for (const std::string& key : keys) {
    const PackEntry& entry = store.entries[key];
    if (moveOf.emplace(std::make_pair(entry.offset, entry.size), moves.size()).second) {
      Move move;
      move.offset = entry.offset;
      move.size = entry.size;
      move.sha256 = entry.sha256;
      moves.push_back(move);
    }
  }

  // The pool reads and hashes ahead, at most `window` moves beyond the one being copied, so
  // that the bytes waiting in memory stay bounded.
  const size_t window = pool.threads() + 4;
  std::vector<std::string> bytes(moves.size());
  std::vector<char> readOk(moves.size(), 0);
  std::mutex aheadLock;
  std::condition_variable ahead;
  size_t taken = 0;  // moves copied, in order; a cancel leaves the rest where they were
  bool copyFailed = false;
  const bool finished = pool.runOrdered(
      moves.size(),
      [&](size_t i) {
        {
          std::unique_lock<std::mutex> lock(aheadLock);
          while (!(i < taken + window || copyFailed || isSignalled(cancel)))
            ahead.wait_for(lock, std::chrono::milliseconds(50));  // the cancel event is no notification
          if (copyFailed) return;
        }
        Move& move = moves[i];
        if (move.size > kInMemoryLimit) {
          // Too large to hold: hashed where it lies, copied straight from there afterwards.
          std::string digest;
          if (!hashFileRangeSha256(oldPath, move.offset, move.size, digest, cancel)) {
            bytes[i] = errorText(GetLastError());
            return;
          }
          readOk[i] = 1;
          move.proven = digest == move.sha256;
          return;
        }
        if (!readRange(oldPath, move.offset, move.size, bytes[i])) {
          bytes[i] = errorText(GetLastError());
          return;
        }
        readOk[i] = 1;
        move.proven = sha256Hex(bytes[i].data(), bytes[i].size()) == move.sha256;
      },
      [&](size_t i) {
        Move& move = moves[i];
        const bool inMemory = move.size <= kInMemoryLimit;
        bool ok = !copyFailed;
        if (ok && !readOk[i]) {
          error = "read " + name + ": " + bytes[i];
          ok = false;
        }
        if (ok) ok = copyMove(store, old.get(), number, minNumber, cancel, move, inMemory ? &bytes[i] : nullptr, error);
        std::string().swap(bytes[i]);
        {
          std::lock_guard<std::mutex> lock(aheadLock);
          if (ok) taken = i + 1;
          copyFailed = !ok;
        }
        ahead.notify_all();
        if (!ok) return;
        moved += move.size;
        if (progress) progress(moved, totalToMove);
      },
      cancel);
  old.reset();

  std::vector<std::string> damaged;
  for (const std::string& key : keys) {
    PackEntry& entry = store.entries[key];
    const size_t index = moveOf[std::make_pair(entry.offset, entry.size)];
    const Move& move = moves[index];
    if (index >= taken || move.target < 0) continue;
    if (move.proven) {
      entry.pack = move.target;
      entry.offset = move.newOffset;
    } else {
      damaged.push_back(key);
    }
  }
  const bool cancelled = !finished || isSignalled(cancel);
  if (copyFailed || cancelled) {
    // What was proven is kept; everything else stays where it was.
    if (!copyFailed || isSignalled(cancel)) error = "cancelled";
    store.saveIndex();
    return false;
  }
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
                  uint64_t threshold, HashPool* pool) {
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
  std::unique_ptr<HashPool> ownPool(pool ? nullptr : new HashPool());
  if (!pool) pool = ownPool.get();
  uint64_t moved = 0;
  for (int32_t number : selected) {
    logPrintf("KVRes: compacting %s (%llu of %llu bytes live)", nameOf(store, number).c_str(),
              static_cast<unsigned long long>(liveOf[number]),
              static_cast<unsigned long long>(store.packFileSize(number)));
    if (!compactOnePack(store, number, minNumber, cancel, *pool, progress, moved, totalToMove, error)) return false;
  }
  return true;
}
