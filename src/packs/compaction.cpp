#include "packs/compaction.h"

#include <winioctl.h>

#include <algorithm>
#include <map>
#include <memory>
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
// larger ones are copied straight from the old pack while the pool hashes them where they
// lie, and take their new place only once their digest is known.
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

// One pack being emptied: its entries in offset order and its locations to move.
struct PackMoves {
  int32_t number = -1;
  std::string name;
  std::wstring oldPath;
  std::vector<std::string> keys;
  std::vector<Move> moves;
  std::map<std::pair<uint64_t, uint64_t>, size_t> moveOf;  // (offset, size) to its move
};

PackMoves listMoves(PackStore& store, int32_t number) {
  PackMoves pack;
  pack.number = number;
  pack.name = nameOf(store, number);
  pack.oldPath = store.packPath(number);
  for (const auto& item : store.entries)
    if (item.second.pack == number) pack.keys.push_back(item.first);
  std::stable_sort(pack.keys.begin(), pack.keys.end(), [&](const std::string& a, const std::string& b) {
    return store.entries[a].offset < store.entries[b].offset;
  });
  for (const std::string& key : pack.keys) {
    const PackEntry& entry = store.entries[key];
    if (pack.moveOf.emplace(std::make_pair(entry.offset, entry.size), pack.moves.size()).second) {
      Move move;
      move.offset = entry.offset;
      move.size = entry.size;
      move.sha256 = entry.sha256;
      pack.moves.push_back(move);
    }
  }
  return pack;
}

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

// Copies one pack's locations to other packs on the hashing pool. Items 0..n-1 are the
// moves in offset order: the pool reads and hashes the small ones ahead, at most `window`
// beyond the one being copied, and this thread appends each in order (a small one from the
// very bytes that were hashed). Items n.. hash the large moves; they start first, so that
// the longest hashes overlap everything else, and are applied last.
class MoveRunner {
 public:
  MoveRunner(PackStore& store, PackMoves& pack, HANDLE old, int32_t minNumber, HANDLE cancel,
             const CompactProgress& progress, uint64_t& moved, uint64_t totalToMove)
      : store_(store), pack_(pack), old_(old), minNumber_(minNumber), cancel_(cancel), progress_(progress),
        moved_(moved), totalToMove_(totalToMove), bytes_(pack.moves.size()), failure_(pack.moves.size()) {
    for (size_t i = 0; i < pack.moves.size(); ++i)
      if (pack.moves[i].size > kInMemoryLimit) large_.push_back(i);
  }

  // False when the copying stopped (error set) or was cancelled; taken() moves were copied.
  bool run(HashPool& pool, std::string& error);
  size_t taken() const { return taken_; }

 private:
  void work(size_t item);
  bool apply(size_t item, std::string& error);
  bool copy(size_t i, std::string& error);

  PackStore& store_;
  PackMoves& pack_;
  const HANDLE old_;  // the old pack, for the large copies
  const int32_t minNumber_;
  const HANDLE cancel_;
  const CompactProgress& progress_;
  uint64_t& moved_;
  const uint64_t totalToMove_;
  std::vector<size_t> large_;        // the moves hashed apart, largest need first
  std::vector<std::string> bytes_;   // a small move's bytes until copied
  std::vector<std::string> failure_; // why a move's bytes could not be read
  size_t window_ = 0;
  CriticalSection aheadLock_;
  ConditionVariable ahead_;
  size_t taken_ = 0;  // moves copied, in order; a cancel leaves the rest where they were
  bool failed_ = false;
};

bool MoveRunner::run(HashPool& pool, std::string& error) {
  window_ = pool.threads() + 4;
  const size_t count = pack_.moves.size();
  std::stable_sort(large_.begin(), large_.end(),
                   [&](size_t a, size_t b) { return pack_.moves[a].size > pack_.moves[b].size; });
  std::vector<size_t> order;
  for (size_t j = 0; j < large_.size(); ++j) order.push_back(count + j);
  for (size_t i = 0; i < count; ++i) order.push_back(i);
  const bool finished = pool.runOrdered(
      order.size(), [&](size_t item) { work(item); },
      [&](size_t item) {
        if (!failed_ && !apply(item, error)) failed_ = true;
      },
      cancel_, std::function<void()>(), &order);
  return finished && !failed_ && !isSignalled(cancel_);
}

void MoveRunner::work(size_t item) {
  const size_t count = pack_.moves.size();
  if (item >= count) {
    Move& move = pack_.moves[large_[item - count]];
    std::string digest;
    if (hashFileRangeSha256(pack_.oldPath, move.offset, move.size, digest, cancel_))
      move.proven = digest == move.sha256;
    else
      failure_[large_[item - count]] = errorText(GetLastError());
    return;
  }
  Move& move = pack_.moves[item];
  if (move.size > kInMemoryLimit) return;  // hashed by its own item, copied from the pack
  {
    Locked lock(aheadLock_);
    while (!(item < taken_ + window_ || failed_ || isSignalled(cancel_)))
      ahead_.wait(aheadLock_, 50);  // the cancel event is no notification
    if (failed_) return;
  }
  if (!readRange(pack_.oldPath, move.offset, move.size, bytes_[item])) {
    failure_[item] = errorText(GetLastError());
    std::string().swap(bytes_[item]);
    return;
  }
  move.proven = sha256Hex(bytes_[item].data(), bytes_[item].size()) == move.sha256;
}

bool MoveRunner::apply(size_t item, std::string& error) {
  const size_t count = pack_.moves.size();
  const bool hashItem = item >= count;
  const size_t i = hashItem ? large_[item - count] : item;
  // A large move's read is known only once its hash item is done.
  if ((hashItem || pack_.moves[i].size <= kInMemoryLimit) && !failure_[i].empty()) {
    error = "read " + pack_.name + ": " + failure_[i];
    return false;
  }
  if (hashItem) return true;
  const bool ok = copy(i, error);
  {
    Locked lock(aheadLock_);
    if (ok) taken_ = i + 1;
    failed_ = !ok;
  }
  ahead_.wakeAll();

  if (!ok) return false;
  moved_ += pack_.moves[i].size;
  if (progress_) progress_(moved_, totalToMove_);
  return true;
}

// The next location appended to the open pack, from memory (the bytes that were hashed) or
// from the old pack; false with the error when it cannot be.
bool MoveRunner::copy(size_t i, std::string& error) {
  Move& move = pack_.moves[i];
  const int32_t target = store_.choosePackFor(move.size, pack_.number, minNumber_);
  if (!store_.openPackForWrite(target, error)) return false;
  bool ok;
  if (move.size <= kInMemoryLimit) {
    ok = store_.appendBytesToPack(bytes_[i].data(), move.size, move.newOffset, error);
    std::string().swap(bytes_[i]);
  } else if (!seekTo(old_, move.offset)) {
    error = "seek " + pack_.name + ": " + errorText(GetLastError());
    ok = false;
  } else {
    ok = store_.appendToPack(old_, move.size, nullptr, cancel_, move.newOffset, error);
  }
  if (ok) move.target = target;
  return ok;
}

// The moves copied and proven go into the index; on success the damaged entries leave it,
// the old pack loses its name and, once the index says so on disk, its file.
bool settleMoves(PackStore& store, PackMoves& pack, size_t taken, bool copied, HANDLE cancel, std::string& error) {
  std::vector<std::string> damaged;
  for (const std::string& key : pack.keys) {
    PackEntry& entry = store.entries[key];
    const size_t index = pack.moveOf[std::make_pair(entry.offset, entry.size)];
    const Move& move = pack.moves[index];
    if (index >= taken || move.target < 0) continue;
    if (move.proven) {
      entry.pack = move.target;
      entry.offset = move.newOffset;
    } else {
      damaged.push_back(key);
    }
  }
  if (!copied) {
    // What was proven is kept; everything else stays where it was.
    if (error.empty() || isSignalled(cancel)) error = "cancelled";
    store.saveIndex();
    return false;
  }
  for (const std::string& key : damaged) {
    logPrintf("KVRes: %s was damaged in its pack; dropped", key.c_str());
    store.removeEntry(key);
  }
  const std::wstring oldName = store.packNames[pack.number];
  store.packNames[pack.number].clear();
  std::string why;
  if (!store.saveIndex(why)) {
    // The index on disk still names the old pack: it keeps its name, so that tidying
    // stray packs leaves it, whichever index is read next.
    store.packNames[pack.number] = oldName;
    error = "save index: " + why;
    return false;
  }
  // Only now that no entry names it may the old file go.
  if (!DeleteFileW(pack.oldPath.c_str()))
    logPrintf("KVRes: cannot delete %s: %s", pack.name.c_str(), errorText(GetLastError()).c_str());
  return true;
}

// One pack's live entries copied to other packs; false with the error when the pass must
// stop.
bool compactOnePack(PackStore& store, int32_t number, int32_t minNumber, HANDLE cancel, HashPool& pool,
                    const CompactProgress& progress, uint64_t& moved, uint64_t totalToMove, std::string& error) {
  PackMoves pack = listMoves(store, number);
  UniqueHandle old = openFile(pack.oldPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
  if (!old) {
    error = "open " + pack.name + ": " + errorText(GetLastError());
    return false;
  }
  MoveRunner runner(store, pack, old.get(), minNumber, cancel, progress, moved, totalToMove);
  const bool copied = runner.run(pool, error);
  old.reset();
  return settleMoves(store, pack, runner.taken(), copied, cancel, error);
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
