// Hashing many files on the hashing pool, each read once, the results handed back in list
// order on the caller's thread. Caller's thread only.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/hash_pool.h"

struct FileHash {
  bool hashed = false;
  DWORD readError = 0;  // when not hashed
  std::string digest;   // 64 lower-case hex digits when hashed
  // Size and time before the read, and whether they were the same after it (a file that
  // changed while it was read is no proof of its content).
  bool unchanged = false;
  uint64_t size = 0;
  uint64_t lastWriteTime = 0;
};

struct FileToHash {
  std::wstring path;
  uint64_t expectedSize = 0;  // what progress counts for it, however much is read
};

// onResult(i, hash) in increasing i, then progress(bytes) when the bytes read rose; while
// waiting, progress in steps of at least a megabyte. Progress rises and ends at the sum of
// expectedSize. False when cancel was signalled; nothing more is handed back then.
// afterRead(i), when given, runs on the hashing thread once file i was read, before its size
// and time are looked at again (tests change files there).
bool hashFilesInOrder(HashPool& pool, const std::vector<FileToHash>& files, HANDLE cancel,
                      const std::function<void(uint64_t bytes)>& progress,
                      const std::function<void(size_t index, const FileHash& hash)>& onResult,
                      const std::function<void(size_t index)>& afterRead = std::function<void(size_t)>());
// The same for count files, each named by fileAt(i) on the hashing thread as its turn
// comes: a list of many files needs no path kept for each. The results wait only until
// they are handed back.
bool hashFilesInOrder(HashPool& pool, size_t count, const std::function<FileToHash(size_t index)>& fileAt,
                      HANDLE cancel, const std::function<void(uint64_t bytes)>& progress,
                      const std::function<void(size_t index, const FileHash& hash)>& onResult,
                      const std::function<void(size_t index)>& afterRead = std::function<void(size_t)>());
