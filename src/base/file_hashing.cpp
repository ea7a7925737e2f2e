/*
 * Hashes files on pool threads and hands the results back in list order on the caller's thread. A
 * worker stores each finished result in a map under a lock; the hand-back step takes it out by
 * index, so the map holds only results still waiting. Progress runs beside this through an atomic
 * byte count that the workers raise and the caller's thread reads.
 */
#include "base/file_hashing.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "base/files.h"
#include "base/handles.h"
#include "base/sha256.h"

bool hashFilesInOrder(HashPool& pool, const std::vector<FileToHash>& files, HANDLE cancel,
                      const std::function<void(uint64_t)>& progress,
                      const std::function<void(size_t, const FileHash&)>& onResult,
                      const std::function<void(size_t)>& afterRead) {
  return hashFilesInOrder(
      pool, files.size(), [&files](size_t i) { return files[i]; }, cancel, progress, onResult, afterRead);
}

bool hashFilesInOrder(HashPool& pool, size_t count, const std::function<FileToHash(size_t)>& fileAt, HANDLE cancel,
                      const std::function<void(uint64_t)>& progress,
                      const std::function<void(size_t, const FileHash&)>& onResult,
                      const std::function<void(size_t)>& afterRead) {
  // The results hashed and not yet handed back, by index.
  CriticalSection resultsLock;
  std::map<size_t, FileHash> results;
  std::atomic<uint64_t> counted{0};  // bytes read so far, each file's capped at its size
  uint64_t reported = 0;
  auto report = [&](uint64_t step) {
    const uint64_t now = counted.load();
    // Reports only a rise of at least step: 1 after each result, 1048576 while waiting.
    if (now < reported + step || now == reported) return;
    reported = now;
    if (progress) progress(now);
  };
  bool aborted = false;  // a read stopped by the cancel reached the caller
  const bool finished = pool.runOrdered(
      count,
      [&](size_t i) {
        const FileToHash file = fileAt(i);
        FileHash result;
        const bool before = getFileInfo(file.path, &result.size, &result.lastWriteTime);
        uint64_t mine = 0;
        result.hashed = hashFileSha256(file.path, result.digest, cancel, [&](uint64_t read) {
          // read is the running total. With expectedSize 100 and reads at 60 and 150, 60 and then
          // 40 are added; a read that fails at 60 gets its missing 40 after hashing, so progress
          // still adds up to 100.
          const uint64_t capped = std::min(read, file.expectedSize);
          if (capped > mine) counted += capped - mine;
          mine = std::max(mine, capped);
        });
        // Taken at once, before afterRead or getFileInfo can change the thread's last error.
        result.readError = result.hashed ? 0 : GetLastError();
        if (afterRead) afterRead(i);
        if (result.hashed) {
          uint64_t sizeAfter = 0, timeAfter = 0;
          result.unchanged = before && getFileInfo(file.path, &sizeAfter, &timeAfter) &&
                             sizeAfter == result.size && timeAfter == result.lastWriteTime;
        }
        counted += file.expectedSize - mine;
        Locked hold(resultsLock);
        results[i] = std::move(result);
      },
      [&](size_t i) {
        FileHash result;
        {
          Locked hold(resultsLock);
          const auto it = results.find(i);
          if (it != results.end()) {
            result = std::move(it->second);
            results.erase(it);
          }
        }
        // After a cancel, an unhashed file counts as stopped rather than unreadable, and no later
        // result is handed back, even one already hashed.
        if (aborted || (!result.hashed && isSignalled(cancel))) {
          aborted = true;
          return;
        }
        onResult(i, result);
        report(1);
      },
      cancel, [&] { report(1048576); });
  return finished && !aborted;
}
