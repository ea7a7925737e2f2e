/*
 * Keeps many files inside a few large pack files and finds them again through KVRes.idx, which
 * maps a lower-case path key to a pack number, offset and size. A writer loads the index, picks a
 * pack with choosePackFor, opens it, appends, records the result with putEntry and saves; the save
 * flushes the pack before it writes the index. An unreadable index or a failed flush is remembered
 * in the store and blocks saving until the next loadIndex. The free functions at the end serve
 * readers by absolute path through one shared store, which is reloaded when the index file's time
 * changes.
 */
#include "packs/pack_store.h"

#include <algorithm>
#include <memory>

#include "base/files.h"
#include "base/log.h"
#include "base/process.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/wintext.h"

namespace {

constexpr uint64_t kIndexLimit = 67108864;  // 64 MiB
constexpr DWORD kBlock = 1048576;           // 1 MiB copy buffer
constexpr uint64_t kCompactDeadMin = 268435456;  // 256 MiB

std::wstring indexPath() { return baseDir + L"\\KVRes.idx"; }

}  // namespace

PackStore::~PackStore() { closePack(); }

// The flush has to come before the reset, since it needs the handle. A flush that fails here does
// not stop the close; it blocks the next save through flushFailure_.
void PackStore::closePack() {
  if (openPack) flushOpenPack();
  openPack.reset();
  openPackNumber = -1;
}

// A failed flush is remembered, not only logged: the pack may be closed before the next
// save, and that save must not name what this flush could not make durable.
bool PackStore::flushOpenPack() {
  if (!openPack || !openPackWritten_) return true;
  // Cleared before the flush, so a failed flush is not tried again: a second call returns true.
  // What keeps the index from being saved afterwards is flushFailure_, not this result.
  openPackWritten_ = false;
  if (flushCall ? flushCall(openPack.get()) : FlushFileBuffers(openPack.get()) != 0) return true;
  flushFailed(GetLastError());
  return false;
}

// Keeps the first reason; later failures are logged but do not replace it.
void PackStore::flushFailed(unsigned long code) {
  const std::string why = errorText(code);
  logPrintf("KVRes: flush failed: %s", why.c_str());
  if (flushFailure_.empty()) flushFailure_ = "flush failed: " + why;
}

bool PackStore::loadIndex() {
  std::string error;
  return loadIndex(error);
}

// Ends in one of three ways. No index file gives true and an empty store. An unreadable one gives
// false and sets indexUnreadable_, which blocks saves and opening packs for writing. A damaged one
// gives false with an empty store that may still be written, so the next save replaces the file.
bool PackStore::loadIndex(std::string& error) {
  // Comes before flushFailure_ is cleared, because closing may flush and record a new failure.
  closePack();
  entries.clear();
  packNames.clear();
  indexUnreadable_ = false;
  flushFailure_.clear();  // what a failed flush left is no longer named
  error.clear();

  std::string text;
  if (!readWholeFile(indexPath(), text, kIndexLimit)) {
    // Taken at once, as the attribute query below overwrites it. The index counts as absent when
    // both the read and that separate query report it missing.
    DWORD code = GetLastError();
    if (isMissingError(code) && GetFileAttributesW(indexPath().c_str()) == INVALID_FILE_ATTRIBUTES &&
        isMissingError(GetLastError()))
      return true;
    // An index we could not see is not an empty one: starting afresh would orphan every
    // pack and let the tidy-up delete them.
    indexUnreadable_ = true;
    error = "cannot read KVRes.idx: " + errorText(code);
    logPrintf("KVRes.idx: cannot read (%s); the packs are left as they are", errorText(code).c_str());
    return false;
  }

  PackIndexText parsed;
  if (!parsePackIndex(text, parsed)) {
    error = "KVRes.idx: damaged (no header or no 'end')";
    logPrintf("KVRes.idx: damaged (no header or no 'end'); packed files will be checked again");
    return false;
  }

  std::vector<uint64_t> sizes(parsed.packNames.size(), 0);
  // A slot's position is its pack number, so a missing pack leaves an empty slot instead of moving
  // the others down. With packs 0, 1 and 2 and no file for 1, pack 2 keeps its number and the
  // entries in pack 1 are dropped below.
  packNames.resize(parsed.packNames.size());
  for (size_t i = 0; i < parsed.packNames.size(); ++i) {
    if (parsed.packNames[i].empty()) continue;
    std::wstring name = utf8ToWide(parsed.packNames[i]);
    uint64_t size = 0;
    bool folder = false;
    if (!getFileInfo(baseDir + L"\\" + name, &size, nullptr, &folder) || folder) {
      logPrintf("KVRes.idx: pack %s is missing", parsed.packNames[i].c_str());
      continue;
    }
    packNames[i] = name;
    sizes[i] = size;
  }
  while (!packNames.empty() && packNames.back().empty()) packNames.pop_back();

  for (auto it = parsed.entries.begin(); it != parsed.entries.end();) {
    const PackEntry& e = it->second;
    // The size is compared with what remains after the offset, because offset + size could
    // overflow. In a pack of 1000 bytes, offset 900 with size 100 passes and size 101 is dropped.
    bool inside = e.pack >= 0 && static_cast<size_t>(e.pack) < packNames.size() &&
                  !packNames[e.pack].empty() && e.offset <= sizes[e.pack] &&
                  e.size <= sizes[e.pack] - e.offset;
    if (!inside) {
      logPrintf("KVRes.idx: dropping %s (outside its pack)", e.path.c_str());
      it = parsed.entries.erase(it);
    } else {
      ++it;
    }
  }
  // What was dropped is gone from memory only; the file still lists it until the next save.
  entries.swap(parsed.entries);
  return true;
}

bool PackStore::saveIndex() {
  std::string error;
  return saveIndex(error);
}

bool PackStore::saveIndex(std::string& error) {
  // The pack goes to disk before the index that names its bytes; the other way round, a power cut
  // could leave entries pointing at data that was not written. With an unreadable index the flush
  // is skipped, as the save is refused anyway.
  if (!indexUnreadable_ && !flushOpenPack()) {
    error = flushFailure_;  // logged by the flush
    return false;
  }
  return saveIndexFlushedElsewhere(error);
}

// Does not flush the open pack: the caller must already have made durable every byte the entries
// name. An earlier failed flush still refuses the save, even if that pack has been closed since.
bool PackStore::saveIndexFlushedElsewhere(std::string& error) {
  if (indexUnreadable_) {
    error = "KVRes.idx could not be read; it is left as it is";
    logPrintf("KVRes: cannot write KVRes.idx: %s", error.c_str());
    return false;
  }
  if (!flushFailure_.empty()) {
    error = flushFailure_;
    logPrintf("KVRes: cannot write KVRes.idx: %s", error.c_str());
    return false;
  }
  std::vector<std::string> names(packNames.size());
  for (size_t i = 0; i < packNames.size(); ++i) names[i] = wideToUtf8(packNames[i]);
  for (const auto& item : entries) {
    // Such an entry would not survive the next load; keep the old index instead.
    if (item.second.pack < 0 || item.second.pack > kMaxPackNumber) {
      error = "entry " + item.second.path + " has pack number " + std::to_string(item.second.pack);
      logPrintf("KVRes: cannot write KVRes.idx: %s", error.c_str());
      return false;
    }
  }
  // No entry can point at these slots after the check above, so blanking their names loses
  // nothing.
  for (size_t i = kMaxPackNumber + 1; i < names.size(); ++i) names[i].clear();
  std::string text = formatPackIndex(names, entries);
  if (!writeFileAtomic(indexPath(), text)) {
    error = errorText(GetLastError());
    logPrintf("KVRes: cannot write KVRes.idx: %s", error.c_str());
    return false;
  }
  return true;
}

// The key must already be in lower case. The pointer leads into the map, so removing the entry or
// reloading the index makes it invalid.
const PackEntry* PackStore::findEntry(const std::string& key) const {
  auto it = entries.find(key);
  return it == entries.end() ? nullptr : &it->second;
}

// An entry already stored under the same key is replaced, and its old bytes become dead space in
// the pack. Slashes are kept as given, while findPackedFile looks up keys with '/'.
void PackStore::putEntry(const PackEntry& entry) { entries[asciiLower(entry.path)] = entry; }

bool PackStore::removeEntry(const std::string& key) { return entries.erase(key) > 0; }

void PackStore::clearEntries() { entries.clear(); }

std::wstring PackStore::packPath(int32_t number) const {
  if (number < 0 || static_cast<size_t>(number) >= packNames.size() || packNames[number].empty())
    return std::wstring();
  return baseDir + L"\\" + packNames[number];
}

uint64_t PackStore::packFileSize(int32_t number) const {
  // The open handle knows the current length, while the size listed in the folder can lag behind
  // appends.
  if (number == openPackNumber && openPack) {
    LARGE_INTEGER size;
    if (GetFileSizeEx(openPack.get(), &size)) return static_cast<uint64_t>(size.QuadPart);
  }
  std::wstring path = packPath(number);
  uint64_t size = 0;
  bool folder = false;
  // A pack whose file does not exist yet also gives 0, which choosePackFor takes as room for
  // anything.
  if (path.empty() || !getFileInfo(path, &size, nullptr, &folder) || folder) return 0;
  return size;
}

bool PackStore::openPackForWrite(int32_t number, std::string& error) {
  if (indexUnreadable_) {
    error = "KVRes.idx could not be read; the packs are left as they are";
    return false;
  }
  if (number == openPackNumber && openPack) return true;
  // Switching packs flushes the old one. If that fails the new pack still opens, and the failure
  // shows up at the next save.
  closePack();
  std::wstring path = packPath(number);
  if (path.empty()) {
    error = number < 0 ? "no pack number is free (all 256 are in use)"
                       : "pack " + std::to_string(number) + " has no name";
    return false;
  }
  // OPEN_ALWAYS creates the file for a number choosePackFor has just named. Others may read the
  // pack meanwhile but cannot open it for writing.
  openPack = openFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
  if (!openPack) {
    error = "open " + wideToUtf8(packNames[number]) + ": " + errorText(GetLastError());
    return false;
  }
  openPackNumber = number;
  return true;
}

// Prefers the highest-numbered pack in use, then a free number, and gives -1 when none is left.
// Take slots 0 and 2 named, 1 free, and avoid 2: pack 0 is returned if the file fits, otherwise
// number 1. With minNumber 3, pack 0 is passed over and number 3 is added.
int32_t PackStore::choosePackFor(uint64_t size, int32_t avoid, int32_t minNumber) {
  if (minNumber < 0) minNumber = 0;
  const int32_t slots = static_cast<int32_t>(std::min<size_t>(packNames.size(), kMaxPackNumber + 1));
  int32_t last = -1;
  for (int32_t i = slots - 1; i >= 0; --i)
    if (!packNames[i].empty() && i != avoid) {
      last = i;
      break;
    }
  if (last >= minNumber && last >= 0) {
    uint64_t current = packFileSize(last);
    // An empty pack accepts a file of any size, so one above kPackSizeLimit gets a pack to itself,
    // and nothing is added to it later. Testing size first keeps the subtraction from wrapping.
    if (current == 0 || (size <= kPackSizeLimit && current <= kPackSizeLimit - size)) return last;
  }
  // A free number is reused before a new one is taken, so the numbers stay within what
  // the index can hold.
  int32_t chosen = -1;
  for (int32_t i = minNumber; i < slots; ++i)
    if (packNames[i].empty() && i != avoid) {
      chosen = i;
      break;
    }
  if (chosen < 0) {
    int32_t next = std::max(static_cast<int32_t>(packNames.size()), minNumber);
    if (next == avoid) ++next;
    if (next <= kMaxPackNumber) chosen = next;
  }
  if (chosen < 0) {
    // Above minNumber nothing is left: any free number will do, since a free number is
    // never a pack being emptied.
    for (int32_t i = 0; i < slots; ++i)
      if (packNames[i].empty() && i != avoid) {
        chosen = i;
        break;
      }
  }
  if (chosen < 0) return -1;
  // Slots skipped on the way to chosen stay empty and count as free numbers. The name exists in
  // memory until a save, and the file is made by openPackForWrite.
  if (packNames.size() <= static_cast<size_t>(chosen)) packNames.resize(chosen + 1);
  packNames[chosen] = widenAscii(packFileName(chosen));
  return chosen;
}

// Appends go to the end of the open pack; start is where the new bytes begin.
bool PackStore::seekOpenPackEnd(uint64_t& start, std::string& error) {
  if (!openPack) {
    error = "no pack is open";
    return false;
  }
  LARGE_INTEGER zero, end;
  zero.QuadPart = 0;
  if (!SetFilePointerEx(openPack.get(), zero, &end, FILE_END)) {
    error = "seek pack: " + errorText(GetLastError());
    return false;
  }
  start = static_cast<uint64_t>(end.QuadPart);
  openPackWritten_ = true;  // before the write: a failed one is cut back, also a change
  return true;
}

bool PackStore::appendBytesToPack(const void* bytes, uint64_t size, uint64_t& offset, std::string& error) {
  uint64_t start = 0;
  if (!seekOpenPackEnd(start, error)) return false;
  DWORD written = 0;
  // writeAll takes a 32-bit count, so a larger size is refused before anything is written.
  if (size <= 0xFFFFFFFFu && writeAll(openPack.get(), bytes, static_cast<DWORD>(size), written)) {
    offset = start;
    return true;
  }
  // The text is built before the cut, whose own calls would replace the error code. If the cut
  // fails too, the leftover bytes are dead space, since offset is not set and no entry names them.
  error = "write pack: " + errorText(size > 0xFFFFFFFFu ? ERROR_INVALID_PARAMETER : GetLastError());
  std::string undo;
  if (!truncateOpenPack(start, undo))
    logPrintf("KVRes: cannot undo the append to %s: %s", wideToUtf8(packNames[openPackNumber]).c_str(), undo.c_str());
  return false;
}

bool PackStore::truncateOpenPack(uint64_t size, std::string& error) {
  if (!openPack) {
    error = "no pack is open";
    return false;
  }
  openPackWritten_ = true;
  if (!seekTo(openPack.get(), size) || !SetEndOfFile(openPack.get())) {
    error = "truncate pack: " + errorText(GetLastError());
    return false;
  }
  return true;
}

// Cancelling is handled like a failed read or write: the pack is cut back to its old end and
// offset stays untouched. The hasher may by then have taken in part of the data, so it must not be
// reused as it is.
bool PackStore::appendToPack(HANDLE source, uint64_t size, Sha256Hasher* hasher, HANDLE cancel,
                             uint64_t& offset, std::string& error) {
  uint64_t start = 0;
  if (!seekOpenPackEnd(start, error)) return false;
  if (!copyBuffer_) copyBuffer_.reset(new unsigned char[kBlock + 32]);
  // Rounds the address up to a multiple of 32: 1000 becomes 1031 and then 1024. That skips at most
  // 31 bytes, which the 32 extra ones allocated cover.
  unsigned char* buffer = reinterpret_cast<unsigned char*>(
      (reinterpret_cast<uintptr_t>(copyBuffer_.get()) + 31) & ~static_cast<uintptr_t>(31));
  const CopyStep copied = copyBlocks(source, openPack.get(), size, buffer, kBlock, cancel,
                                     [hasher](const void* block, DWORD bytes) {
                                       if (hasher) hasher->update(block, bytes);
                                     });
  // Read straight after the copy, before string building or the cut can change it.
  const DWORD failure = GetLastError();
  const bool ok = copied == CopyStep::Done;
  if (copied == CopyStep::Cancelled) error = "cancelled";
  if (copied == CopyStep::ReadFailed) error = "read: " + errorText(failure);
  if (copied == CopyStep::WriteFailed) error = "write pack: " + errorText(failure);
  if (ok) {
    offset = start;
    return true;
  }
  std::string undo;
  if (!truncateOpenPack(start, undo))
    logPrintf("KVRes: cannot undo the append to %s: %s",
              wideToUtf8(packNames[openPackNumber]).c_str(), undo.c_str());
  return false;
}

// Opens its own handle, so no pack needs to be open for writing. The digest is not checked here.
// An empty entry gives true with no bytes, provided its pack can be opened.
bool PackStore::readEntry(const PackEntry& entry, std::string& bytes, uint64_t limit) const {
  bytes.clear();
  if (entry.size > limit || entry.size >= (1ull << 32)) return false;
  std::wstring path = packPath(entry.pack);
  if (path.empty()) return false;
  UniqueHandle pack = openFile(path.c_str(), GENERIC_READ, kShareAll, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
  if (!pack) return false;
  if (entry.size == 0) return true;
  if (!seekTo(pack.get(), entry.offset)) return false;
  bytes.resize(static_cast<size_t>(entry.size));
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, kBlock));
    DWORD got = 0;
    // A short read means the entry runs past the end of the pack, so it fails as a whole and no
    // partial bytes are returned.
    if (!ReadFile(pack.get(), &bytes[done], want, &got, nullptr) || got != want) {
      bytes.clear();
      return false;
    }
    done += got;
  }
  return true;
}

uint64_t PackStore::totalPackBytes() const {
  uint64_t total = 0;
  for (size_t i = 0; i < packNames.size(); ++i)
    if (!packNames[i].empty()) total += packFileSize(static_cast<int32_t>(i));
  return total;
}

std::map<PackLocation, uint64_t> PackStore::liveLocations() const {
  std::map<PackLocation, uint64_t> live;
  for (const auto& item : entries) {
    // Entries may share one location, and their bytes count once: two entries of 500 bytes at the
    // same offset add 500, not 1000. If the sizes differ, the longest counts.
    uint64_t& length = live[PackLocation(item.second.pack, item.second.offset)];
    length = std::max(length, item.second.size);
  }
  return live;
}

uint64_t PackStore::liveBytes() const {
  uint64_t total = 0;
  for (const auto& item : liveLocations()) total += item.second;
  return total;
}

// Both limits must be passed. Of 2048 MiB with 1700 live, 348 are dead, but 5 * 348 = 1740 stays
// below the total, so the answer is no. With 1600 live, 448 are dead and 2240 exceeds it, so the
// answer is yes.
bool PackStore::shouldCompact() const {
  uint64_t total = totalPackBytes();
  uint64_t live = liveBytes();
  // Packs that cannot be sized count as 0, so live can exceed total; without this test the
  // subtraction would wrap.
  if (total <= live) return false;
  uint64_t dead = total - live;
  return dead > kCompactDeadMin && dead * 5 > total;  // more than a fifth is dead
}

namespace {

// The folder and index time say what the store was loaded from; a difference in either one causes
// a reload.
struct SharedReadStore {
  std::unique_ptr<PackStore> store;
  std::wstring folder;
  uint64_t indexTime = 0;
};

// The window's store for skin images and the screen list, loaded again whenever the
// index changes on disk.
PackStore* sharedReadStore() {
  static SharedReadStore shared;
  uint64_t time = 0;
  bool folder = false;
  if (!getFileInfo(indexPath(), nullptr, &time, &folder) || folder) return nullptr;
  // An index that was locked at the last look is looked at again.
  if (!shared.store || shared.indexTime != time || shared.folder != baseDir ||
      shared.store->indexUnreadable()) {
    shared.store.reset(new PackStore());
    // The result is not needed: a failed load leaves an empty store in which lookups find nothing.
    // The time was read before the load, so an index replaced in between still looks changed at
    // the next call.
    shared.store->loadIndex();
    shared.indexTime = time;
    shared.folder = baseDir;
  }
  return shared.store.get();
}

// The store's key for an absolute path inside the game folder, or false.
bool keyInGameFolder(const std::wstring& path, std::string& key) {
  std::string lowerPath = asciiLower(wideToUtf8(path));
  // The closing backslash keeps a neighbour such as C:\Game2 from matching C:\Game. With that
  // folder, C:\Game\Skins\A.png becomes skins/a.png.
  std::string prefix = asciiLower(wideToUtf8(baseDir)) + "\\";
  if (lowerPath.size() <= prefix.size() || lowerPath.compare(0, prefix.size(), prefix) != 0)
    return false;
  key = lowerPath.substr(prefix.size());
  std::replace(key.begin(), key.end(), '\\', '/');
  return true;
}

}  // namespace

std::optional<PackEntry> findPackedFile(const std::wstring& path) {
  std::string key;
  if (!keyInGameFolder(path, key)) return std::nullopt;
  PackStore* store = sharedReadStore();
  if (!store) return std::nullopt;
  const PackEntry* entry = store->findEntry(key);
  if (!entry) return std::nullopt;
  // Returned as a copy, because a later call may reload the shared store and destroy the original.
  return *entry;
}

// A loose file wins over a packed one. The pack is tried after any failure of the loose read, not
// just when the file is missing.
bool readGameFile(const std::wstring& path, std::string& bytes, uint64_t limit) {
  if (readWholeFile(path, bytes, limit)) return true;
  std::optional<PackEntry> entry = findPackedFile(path);
  if (!entry) return false;
  PackStore* store = sharedReadStore();
  return store && store->readEntry(*entry, bytes, limit);
}

// For a packed file the index alone decides; the pack is not opened, so a later read can still
// fail.
bool gameFileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES || findPackedFile(path).has_value();
}
