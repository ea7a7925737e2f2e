#include "packs/compaction.h"

#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <thread>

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

// A file-system call that may take long (a flush, a delete) on a thread of its own, so that
// copying goes on meanwhile. Joined by wait() or when it goes.
class Background {
 public:
  explicit Background(std::function<bool()> call)
      : thread_([this, call] {
          ok_ = call();
          if (!ok_) error_ = GetLastError();
          done_ = true;
        }) {}
  ~Background() { wait(); }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  bool done() const { return done_; }
  bool wait() {
    if (thread_.joinable()) thread_.join();
    return ok_;
  }
  DWORD error() const { return error_; }  // after a failed wait()

 private:
  bool ok_ = false;
  DWORD error_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;  // last: it starts once the rest is set
};

// One location of the old pack (entries with the same bytes share it) and where it went.
struct Move {
  uint64_t offset = 0;
  uint64_t size = 0;
  std::string sha256;
  int32_t target = -1;  // set once copied
  uint64_t newOffset = 0;
  bool proven = false;  // the bytes copied are those whose digest matched
  bool hashed = false;  // a large move's digest is known (under the runner's lock)
};

// One pack being emptied: its entries in offset order and its locations to move.
struct PackMoves {
  int32_t number = -1;
  std::string name;
  std::wstring oldPath;
  uint64_t live = 0, fileSize = 0;  // for its log line
  std::vector<std::string> keys;
  std::vector<Move> moves;
  std::map<std::pair<uint64_t, uint64_t>, size_t> moveOf;  // (offset, size) to its move
  UniqueHandle old;        // open until the pack is settled, for the large copies
  UniqueHandle reader;     // the same, for the pool's reads at given offsets
  size_t firstItem = 0;    // the item number of its first move
  size_t hashesLeft = 0;   // large moves still being hashed (under the runner's lock)
  std::unique_ptr<Background> flush;    // of the new pack, started once the last move is copied
  std::unique_ptr<Background> keepFlush;  // of the new pack, holding the copies of the first keepTaken moves
  size_t keepTaken = 0;
  std::unique_ptr<Background> removal;  // of the old file, once the index no longer names it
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

// `size` bytes of the file from `offset`. Each read names its offset, so the pool's threads
// share one handle (opening the file for each entry cost more than reading it).
bool readRange(HANDLE file, uint64_t offset, uint64_t size, std::string& bytes) {
  bytes.resize(static_cast<size_t>(size));
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (size > 0 && (!ReadFile(file, &bytes[0], static_cast<DWORD>(size), &got, &at) || got != size)) {
    if (got != size) SetLastError(ERROR_HANDLE_EOF);
    return false;
  }
  return true;
}

// The proven moves among the pack's first `taken` take their new places in the store; the
// keys of the copies that proved damaged come back.
std::vector<std::string> placeMoves(PackStore& store, PackMoves& pack, size_t taken) {
  pack.old.reset();
  pack.reader.reset();
  std::vector<std::string> damaged;
  for (const std::string& key : pack.keys) {
    PackEntry& entry = store.entries[key];
    if (entry.pack != pack.number) continue;  // placed already, as the pass went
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
  return damaged;
}

// A pass that stopped: what was proven is kept; everything else stays where it was.
void keepProven(PackStore& store, PackMoves& pack, size_t taken, HANDLE cancel, std::string& error) {
  placeMoves(store, pack, taken);
  if (error.empty() || isSignalled(cancel)) error = "cancelled";
  store.saveIndex();
}

// Every move of the pack copied: the damaged entries leave the store, the pack its name.
void placeAll(PackStore& store, PackMoves& pack) {
  for (const std::string& key : placeMoves(store, pack, pack.moves.size())) {
    logPrintf("KVRes: %s was damaged in its pack; dropped", key.c_str());
    store.removeEntry(key);
  }
  store.packNames[pack.number].clear();
}

bool openOld(PackMoves& pack) {
  for (UniqueHandle* handle : {&pack.old, &pack.reader}) {
    *handle = openFile(pack.oldPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
    if (!*handle) return false;
  }
  return true;
}

void logCompacting(const PackMoves& pack) {
  logPrintf("KVRes: compacting %s (%llu of %llu bytes live)", pack.name.c_str(),
            static_cast<unsigned long long>(pack.live), static_cast<unsigned long long>(pack.fileSize));
}

// Copies the locations of every pack being emptied to other packs in one batch on the
// hashing pool, so that no pack waits for the one before. Items 0..n-1 are the moves of all
// packs in pack and offset order: the pool reads and hashes the small ones ahead, at most
// `window` beyond the one being copied, and this thread appends each in order (a small one
// from the very bytes that were hashed). Items n.. hash the large moves; they start first,
// so that the longest hashes overlap everything else. Packs are settled in order as soon as
// all their moves are copied and proven, those ready together with one index save; a pack's
// log line comes once the one before is settled and its old file dealt with. The new bytes
// of a pack are flushed, and its old file deleted, on threads of their own while the
// copying goes on.
class MoveRunner {
 public:
  MoveRunner(PackStore& store, std::vector<PackMoves>& packs, int32_t minNumber, HANDLE cancel,
             const CompactProgress& progress, uint64_t totalToMove);

  // False with the error when the pass stopped or was cancelled; the pack it stopped in
  // keeps the moves that were copied and proven.
  bool run(HashPool& pool, std::string& error);

 private:
  struct Place {
    size_t pack, move;
  };
  void work(size_t item);
  bool apply(size_t item, std::string& error);
  bool copy(size_t item, std::string& error);
  bool settleReady(bool wait, std::string& error);
  bool ready(const PackMoves& pack);
  bool clean(const PackMoves& pack) const;
  bool settleRun(size_t first, size_t end, std::string& error);
  void closeSettled(bool wait);
  void keepSoFar(PackMoves& pack, size_t taken);
  Background* flushOpenPack();
  void joinFlush(PackMoves& pack);
  void stop();
  Move& moveAt(size_t item) { return packs_[places_[item].pack].moves[places_[item].move]; }

  PackStore& store_;
  std::vector<PackMoves>& packs_;
  const int32_t minNumber_;
  const HANDLE cancel_;
  const CompactProgress& progress_;
  const uint64_t totalToMove_;
  uint64_t moved_ = 0;
  uint64_t indexCost_ = 0;  // the least bytes moved between two index saves inside a pack
  uint64_t sinceKept_ = 0;
  std::vector<Place> places_;         // per move item
  std::vector<size_t> large_;         // the move items hashed apart, in item order
  std::vector<std::string> bytes_;    // a small move's bytes until copied
  std::vector<std::string> failure_;  // why a move's bytes could not be read
  size_t window_ = 0;
  CriticalSection aheadLock_;
  ConditionVariable ahead_;
  size_t taken_ = 0;    // move items copied, in order; a cancel leaves the rest where they were
  bool failed_ = false;
  size_t settled_ = 0;  // packs whose index is saved and whose old file is being deleted
  size_t closed_ = 0;   // settled packs whose old file is dealt with (the next one's line is out)
  bool settleFailed_ = false;
};

MoveRunner::MoveRunner(PackStore& store, std::vector<PackMoves>& packs, int32_t minNumber, HANDLE cancel,
                       const CompactProgress& progress, uint64_t totalToMove)
    : store_(store), packs_(packs), minNumber_(minNumber), cancel_(cancel), progress_(progress),
      totalToMove_(totalToMove) {
  // A large index costs more to save: it is saved less often, so that saving stays a small
  // part of the work.
  indexCost_ = std::max<uint64_t>(static_cast<uint64_t>(store.entries.size()) * 512, kCompactKeepBytes);
  for (size_t p = 0; p < packs.size(); ++p) {
    packs[p].firstItem = places_.size();
    for (size_t i = 0; i < packs[p].moves.size(); ++i) {
      if (packs[p].moves[i].size > kInMemoryLimit) {
        large_.push_back(places_.size());
        ++packs[p].hashesLeft;
      }
      places_.push_back(Place{p, i});
    }
  }
  bytes_.resize(places_.size());
  failure_.resize(places_.size());
}

bool MoveRunner::run(HashPool& pool, std::string& error) {
  window_ = pool.threads() + 4;
  const size_t count = places_.size();
  std::vector<size_t> order;
  for (size_t j = 0; j < large_.size(); ++j) order.push_back(count + j);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return moveAt(large_[a - count]).size > moveAt(large_[b - count]).size; });
  for (size_t i = 0; i < count; ++i) order.push_back(i);
  logCompacting(packs_[0]);
  const bool finished = pool.runOrdered(
      order.size(), [&](size_t item) { work(item); },
      [&](size_t item) {
        if (!failed_ && !apply(item, error)) stop();
      },
      cancel_, std::function<void()>(), &order);
  if (finished && !failed_ && !settleReady(true, error)) stop();
  closeSettled(true);
  for (PackMoves& pack : packs_) joinFlush(pack);
  if (settled_ == packs_.size()) return true;
  if (settleFailed_) return false;
  PackMoves& stopped = packs_[settled_];
  const size_t taken = taken_ > stopped.firstItem ? taken_ - stopped.firstItem : 0;
  keepProven(store_, stopped, std::min(taken, stopped.moves.size()), cancel_, error);
  return false;
}

void MoveRunner::work(size_t item) {
  const size_t count = places_.size();
  if (item >= count) {
    const size_t i = large_[item - count];
    PackMoves& pack = packs_[places_[i].pack];
    Move& move = moveAt(i);
    std::string digest;
    if (hashFileRangeSha256(pack.oldPath, move.offset, move.size, digest, cancel_))
      move.proven = digest == move.sha256;
    else
      failure_[i] = errorText(GetLastError());
    Locked lock(aheadLock_);
    move.hashed = true;
    --pack.hashesLeft;
    return;
  }
  Move& move = moveAt(item);
  if (move.size > kInMemoryLimit) return;  // hashed by its own item, copied from the pack
  {
    Locked lock(aheadLock_);
    while (!(item < taken_ + window_ || failed_ || isSignalled(cancel_)))
      ahead_.wait(aheadLock_, 50);  // the cancel event is no notification
    if (failed_) return;
  }
  if (!readRange(packs_[places_[item].pack].reader.get(), move.offset, move.size, bytes_[item])) {
    failure_[item] = errorText(GetLastError());
    std::string().swap(bytes_[item]);
    return;
  }
  move.proven = sha256Hex(bytes_[item].data(), bytes_[item].size()) == move.sha256;
}

bool MoveRunner::apply(size_t item, std::string& error) {
  const size_t count = places_.size();
  if (item >= count) return settleReady(false, error);
  const Move& move = moveAt(item);
  // A large move's read is known only once its hash item is done.
  if (move.size <= kInMemoryLimit && !failure_[item].empty()) {
    error = "read " + packs_[places_[item].pack].name + ": " + failure_[item];
    return false;
  }
  if (!copy(item, error)) return false;
  {
    Locked lock(aheadLock_);
    taken_ = item + 1;
  }
  ahead_.wakeAll();

  moved_ += move.size;
  sinceKept_ += move.size;
  if (progress_) progress_(moved_, totalToMove_);
  PackMoves& pack = packs_[places_[item].pack];
  if (places_[item].move + 1 == pack.moves.size()) {
    pack.flush.reset(flushOpenPack());
    sinceKept_ = 0;  // the pack is settled with its own save
  } else if (sinceKept_ >= std::max(indexCost_, pack.live / kCompactKeepsPerPack)) {
    keepSoFar(pack, places_[item].move + 1);
    sinceKept_ = 0;
  }
  return settleReady(false, error);
}

// The proven copies among the pack's first `keepTaken` moves, which the flush started at the
// last keep point made durable, take their new places and the index is saved without a flush
// of its own: a pass killed after it starts from there, not from the pack's first entry. Then
// a flush of the copies made until now starts, for the next keep point, while copying goes
// on. The old pack keeps every byte until the pack is settled, so either index reads. A
// save that fails changes nothing on disk; the pack's own save at its end says why.
void MoveRunner::keepSoFar(PackMoves& pack, size_t taken) {
  const bool flushed = pack.keepFlush && pack.keepFlush->wait();
  if (pack.keepFlush && !flushed) store_.flushFailed(pack.keepFlush->error());
  pack.keepFlush.reset(flushOpenPack());
  const size_t durable = pack.keepTaken;
  pack.keepTaken = taken;
  if (!flushed) return;
  unsigned kept = 0;
  {
    Locked lock(aheadLock_);  // the large moves' digests come from the pool
    for (const std::string& key : pack.keys) {
      PackEntry& entry = store_.entries[key];
      if (entry.pack != pack.number) continue;
      const size_t index = pack.moveOf[std::make_pair(entry.offset, entry.size)];
      const Move& move = pack.moves[index];
      if (index >= durable || move.target < 0 || !move.proven || (move.size > kInMemoryLimit && !move.hashed))
        continue;
      entry.pack = move.target;
      entry.offset = move.newOffset;
      ++kept;
    }
  }
  std::string why;
  if (kept > 0 && store_.saveIndexFlushedElsewhere(why))
    logPrintf("KVRes: %s: %u more of its entries kept in their new places", pack.name.c_str(), kept);
}

// The disk takes the open pack's bytes written so far while the copying and hashing go on;
// null when there is no open pack or its handle cannot be had. A pack's settling save still
// flushes: this one only shortens it.
Background* MoveRunner::flushOpenPack() {
  HANDLE copy = nullptr;
  if (!store_.openPack || !DuplicateHandle(GetCurrentProcess(), store_.openPack.get(), GetCurrentProcess(), &copy,
                                           0, FALSE, DUPLICATE_SAME_ACCESS))
    return nullptr;
  return new Background([copy] {
    const bool ok = FlushFileBuffers(copy) != 0;
    const DWORD code = GetLastError();
    CloseHandle(copy);
    SetLastError(code);
    return ok;
  });
}

// The early flushes ended; one that failed fails every later save, as the store's own does.
void MoveRunner::joinFlush(PackMoves& pack) {
  for (std::unique_ptr<Background>* flush : {&pack.keepFlush, &pack.flush}) {
    if (*flush && !(*flush)->wait()) store_.flushFailed((*flush)->error());
    flush->reset();
  }
}

// The next location appended to the open pack, from memory (the bytes that were hashed) or
// from the old pack; false with the error when it cannot be.
bool MoveRunner::copy(size_t item, std::string& error) {
  PackMoves& pack = packs_[places_[item].pack];
  Move& move = moveAt(item);
  const int32_t target = store_.choosePackFor(move.size, pack.number, minNumber_);
  if (!store_.openPackForWrite(target, error)) return false;
  bool ok;
  if (move.size <= kInMemoryLimit) {
    ok = store_.appendBytesToPack(bytes_[item].data(), move.size, move.newOffset, error);
    std::string().swap(bytes_[item]);
  } else if (!seekTo(pack.old.get(), move.offset)) {
    error = "seek " + pack.name + ": " + errorText(GetLastError());
    ok = false;
  } else {
    ok = store_.appendToPack(pack.old.get(), move.size, nullptr, cancel_, move.newOffset, error);
  }
  if (ok) move.target = target;
  return ok;
}

// No more reading ahead or copying.
void MoveRunner::stop() {
  {
    Locked lock(aheadLock_);
    failed_ = true;
  }
  ahead_.wakeAll();
}

// Settles, in order, every pack whose moves are all copied and hashed, once the old file of
// the one before is dealt with (waiting for that only when told to); false with the error
// when one cannot be. A cancel leaves the rest to the caller.
bool MoveRunner::settleReady(bool wait, std::string& error) {
  for (;;) {
    closeSettled(wait);
    if (closed_ < settled_ || settled_ == packs_.size() || isSignalled(cancel_) || !ready(packs_[settled_]))
      return true;
    const PackMoves& first = packs_[settled_];
    for (size_t i = first.firstItem; i < first.firstItem + first.moves.size(); ++i)
      if (!failure_[i].empty()) {
        error = "read " + first.name + ": " + failure_[i];
        return false;
      }
    size_t end = settled_ + 1;
    while (end < packs_.size() && ready(packs_[end]) && clean(packs_[end])) ++end;
    if (!settleRun(settled_, end, error)) {
      settleFailed_ = true;
      return false;
    }
    // Only now that no entry names them may the old files go.
    for (; settled_ < end; ++settled_) {
      const std::wstring path = packs_[settled_].oldPath;
      packs_[settled_].removal.reset(new Background([path] { return DeleteFileW(path.c_str()) != 0; }));
    }
  }
}

bool MoveRunner::ready(const PackMoves& pack) {
  Locked lock(aheadLock_);
  return taken_ >= pack.firstItem + pack.moves.size() && pack.hashesLeft == 0;
}

// Every move of a ready pack read and proven: it has nothing to log as it is settled.
bool MoveRunner::clean(const PackMoves& pack) const {
  for (size_t i = 0; i < pack.moves.size(); ++i)
    if (!pack.moves[i].proven || !failure_[pack.firstItem + i].empty()) return false;
  return true;
}

// Packs [first, end) into the index with one save. Those after the first join it only when
// clean (the log reads as if each came in its turn). Should the save fail, every one keeps
// its name, as the index on disk still names it (so tidying stray packs leaves it), and those
// after the first are put back as they were, never reached.
bool MoveRunner::settleRun(size_t first, size_t end, std::string& error) {
  std::vector<std::pair<std::string, PackEntry>> before;
  for (size_t p = first + 1; p < end; ++p)
    for (const std::string& key : packs_[p].keys) before.emplace_back(key, store_.entries[key]);
  const std::vector<std::wstring> names = store_.packNames;
  for (size_t p = first; p < end; ++p) {
    joinFlush(packs_[p]);
    placeAll(store_, packs_[p]);
  }
  std::string why;
  if (store_.saveIndex(why)) return true;
  error = "save index: " + why;
  for (const auto& entry : before) store_.entries[entry.first] = entry.second;
  for (size_t p = first; p < end; ++p) store_.packNames[packs_[p].number] = names[packs_[p].number];
  return false;
}

// Reports, in order, the old files deleted (or not) and logs the next pack's line.
void MoveRunner::closeSettled(bool wait) {
  while (closed_ < settled_) {
    PackMoves& pack = packs_[closed_];
    if (!wait && !pack.removal->done()) return;
    if (!pack.removal->wait())
      logPrintf("KVRes: cannot delete %s: %s", pack.name.c_str(), errorText(pack.removal->error()).c_str());
    pack.removal.reset();
    if (++closed_ < packs_.size()) logCompacting(packs_[closed_]);
  }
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

  std::vector<PackMoves> packs;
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
    packs.push_back(listMoves(store, number));
    packs.back().live = live;
    packs.back().fileSize = size;
    totalToMove += live;
  }
  if (packs.empty()) return true;

  // A pack that cannot be opened stops the pass once the packs before it are done.
  size_t opened = 0;
  while (opened < packs.size() && openOld(packs[opened])) ++opened;
  std::string openError;
  PackMoves unopened;
  if (opened < packs.size()) {
    openError = "open " + packs[opened].name + ": " + errorText(GetLastError());
    unopened = std::move(packs[opened]);
    packs.resize(opened);
  }
  const int32_t minNumber = static_cast<int32_t>(store.packNames.size());
  std::unique_ptr<HashPool> ownPool(pool ? nullptr : new HashPool());
  if (!pool) pool = ownPool.get();
  if (!packs.empty() && !MoveRunner(store, packs, minNumber, cancel, progress, totalToMove).run(*pool, error))
    return false;
  if (openError.empty()) return true;
  logCompacting(unopened);
  error = openError;
  return false;
}
