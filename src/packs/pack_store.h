// The pack store: KVRes.idx in memory, the pack files "KVRes%d.pak" beside it in the game
// folder, and reading game files that may be packed. A store has no lock of its own: one
// thread at a time (the update run's store is serialised by the scheduler's lock);
// readGameFile and friends use a process-wide store meant for the window's thread.
#pragma once
#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/handles.h"
#include "formats/pack_index.h"

class Sha256Hasher;

// (pack number, offset): one stored copy, shared by every entry that names it.
using PackLocation = std::pair<int32_t, uint64_t>;

class PackStore {
 public:
  PackEntryMap entries;
  std::vector<std::wstring> packNames;  // indexed by pack number; empty = free number
  UniqueHandle openPack;                // the one pack open for appending
  int32_t openPackNumber = -1;

  PackStore() = default;
  ~PackStore();  // flushes and closes the open pack

  // The flush of a written pack; null is FlushFileBuffers. Tests put a failing one here.
  using FlushCall = bool (*)(HANDLE file);
  FlushCall flushCall = nullptr;
  PackStore(const PackStore&) = delete;
  PackStore& operator=(const PackStore&) = delete;

  // Replaces the contents with KVRes.idx. A missing index gives an empty store and true.
  // An index that exists but cannot be read (locked, read error, over 64 MiB) gives false
  // and leaves the store unable to write: saveIndex and openPackForWrite refuse until a
  // later load succeeds, so no pack is touched on the strength of an index never seen.
  // Code that deletes or rewrites pack files checks indexUnreadable() first.
  // A damaged index (no header or no "end") gives false and an empty, writable store.
  bool loadIndex();
  bool loadIndex(std::string& error);
  bool indexUnreadable() const { return indexUnreadable_; }

  // Flushes the open pack, then replaces KVRes.idx atomically. Logs its failure. Every
  // pack written since the load is flushed with its result checked before an index names
  // it: once a flush failed, every save fails with that flush's error until the next load,
  // since the entries in memory may name bytes the disk never took.
  bool saveIndex();
  bool saveIndex(std::string& error);
  // The same without flushing the open pack, for a caller whose entries name only bytes of
  // it that a flush through another handle made durable (a failure given to flushFailed).
  bool saveIndexFlushedElsewhere(std::string& error);

  const PackEntry* findEntry(const std::string& key) const;  // null when absent
  void putEntry(const PackEntry& entry);                      // under the key of its path
  bool removeEntry(const std::string& key);
  void clearEntries();  // pack names stay

  // A number from choosePackFor; fails for -1 (no number left) and while indexUnreadable.
  bool openPackForWrite(int32_t number, std::string& error);
  // The pack that should take `size` more bytes, never `avoid`, at least minNumber when a
  // number in 0..255 allows it; its name is set. Free numbers are reused. -1 when the last
  // pack has no room and every number in 0..255 but `avoid` is taken.
  int32_t choosePackFor(uint64_t size, int32_t avoid, int32_t minNumber);
  // Copies `size` bytes from source (positioned at the first byte) to the end of the open
  // pack. On failure the pack is cut back to its size before the call.
  bool appendToPack(HANDLE source, uint64_t size, Sha256Hasher* hasher, HANDLE cancel,
                    uint64_t& offset, std::string& error);
  // The same from memory (at most 4 GiB - 1 bytes).
  bool appendBytesToPack(const void* bytes, uint64_t size, uint64_t& offset, std::string& error);
  // Cuts the open pack back to `size` bytes (undoing an append whose bytes proved wrong).
  bool truncateOpenPack(uint64_t size, std::string& error);
  void closePack();  // flush and close the open pack (a failed flush is kept, see saveIndex)
  // A flush of a pack through another handle failed with `code`: kept as the store's own.
  void flushFailed(unsigned long code);

  bool readEntry(const PackEntry& entry, std::string& bytes, uint64_t limit) const;

  std::wstring packPath(int32_t number) const;  // game folder + name; empty when unnamed
  uint64_t packFileSize(int32_t number) const;  // 0 when unnamed or missing
  uint64_t totalPackBytes() const;
  std::map<PackLocation, uint64_t> liveLocations() const;  // largest size at each location
  uint64_t liveBytes() const;
  bool shouldCompact() const;

 private:
  bool seekOpenPackEnd(uint64_t& start, std::string& error);
  bool flushOpenPack();
  bool indexUnreadable_ = false;
  bool openPackWritten_ = false;  // the open pack has bytes not flushed yet
  std::string flushFailure_;      // the first failed flush since the load
  // Kept for the store's life: a fresh megabyte per appended file cost more than copying
  // a small one. Calls into the store are serialised, so one buffer serves them all.
  std::unique_ptr<unsigned char[]> copyBuffer_;
};

// path: absolute, inside the game folder. The loose file when it can be read, else its
// packed entry; at most `limit` bytes either way.
bool readGameFile(const std::wstring& path, std::string& bytes, uint64_t limit);
bool gameFileExists(const std::wstring& path);
std::optional<PackEntry> findPackedFile(const std::wstring& path);
