/*
 * Spreads file reads over the pool while results come back one by one in list order. A worker
 * fills only its own slot in results and adds to the shared atomic byte count; the in-order
 * callback then hands the slot on and reports progress.
 */
#include "base/file_hashing.h"

#include <algorithm>
#include <atomic>

#include "base/files.h"
#include "base/sha256.h"

bool hashFilesInOrder(HashPool& pool, const std::vector<FileToHash>& files, HANDLE cancel,
                      const std::function<void(uint64_t)>& progress,
                      const std::function<void(size_t, const FileHash&)>& onResult,
                      const std::function<void(size_t)>& afterRead) {
  std::vector<FileHash> results(files.size());
  std::atomic<uint64_t> counted{0};  // bytes read so far, each file's capped at its size
  uint64_t reported = 0;
  auto report = [&](uint64_t step) {
    const uint64_t now = counted.load();
    // With step 1 any rise is reported; the waiting callback passes 1048576 to keep reports
    // sparse.
    if (now < reported + step || now == reported) return;
    reported = now;
    if (progress) progress(now);
  };
  bool aborted = false;  // a read stopped by the cancel reached the caller
  const bool finished = pool.runOrdered(
      files.size(),
      [&](size_t i) {
        const FileToHash& file = files[i];
        FileHash& result = results[i];
        const bool before = getFileInfo(file.path, &result.size, &result.lastWriteTime);
        uint64_t mine = 0;
        result.hashed = hashFileSha256(file.path, result.digest, cancel, [&](uint64_t read) {
          const uint64_t capped = std::min(read, file.expectedSize);
          // With expectedSize 100, reads totalling 60 and then 150 add 60 and 40. A file that ends
          // at 60 gets its missing 40 after the read.
          if (capped > mine) counted += capped - mine;
          mine = std::max(mine, capped);
        });
        // Taken before afterRead runs, which could overwrite the thread's error.
        result.readError = result.hashed ? 0 : GetLastError();
        if (afterRead) afterRead(i);
        if (result.hashed) {
          uint64_t sizeAfter = 0, timeAfter = 0;
          result.unchanged = before && getFileInfo(file.path, &sizeAfter, &timeAfter) &&
                             sizeAfter == result.size && timeAfter == result.lastWriteTime;
        }
        counted += file.expectedSize - mine;
      },
      [&](size_t i) {
        // A read cut short by the cancel must not pass for an unreadable file, so it and all later
        // results are dropped.
        if (aborted || (!results[i].hashed && isSignalled(cancel))) {
          aborted = true;
          return;
        }
        onResult(i, results[i]);
        results[i] = FileHash();  // the digest is no longer needed
        report(1);
      },
      cancel, [&] { report(1048576); });
  return finished && !aborted;
}
