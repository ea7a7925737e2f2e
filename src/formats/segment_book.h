// The bookkeeping of one download pass: which job or part a worker takes next, a part
// done or failed, which worker finishes a file fetched in parts, and the bytes counted for
// the progress. Pure: no threads, files or sockets; the scheduler calls it under its lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/download_plan.h"

// A file fetched in byte ranges by several workers into one temporary file.
struct SplitJob {
  size_t entry = 0;     // manifest index
  uint32_t number = 0;  // "download N/M"
  std::wstring tempPath;
  std::vector<ByteRange> ranges;
  uint32_t nextPart = 1;     // part 0 is the worker's that set the file up
  uint32_t activeParts = 1;
  uint32_t partsDone = 0;
  uint64_t bytesDone = 0;    // of the parts done
  uint64_t spared = 0;       // copied from older content: not fetched, not in the pass's total
  bool failed = false;       // a part failed: the others stop, the file goes in one piece
  std::string error;         // the first failed part's
  // Resuming across runs (the scheduler's, under its lock): the control file beside the
  // part file, each part's bytes in the part file and those the control file on disk
  // records, and whether that control file describes flushed bytes of this content.
  std::wstring controlPath;
  std::vector<uint64_t> partBytes;
  std::vector<uint64_t> savedBytes;
  uint64_t lastSaveTick = 0;
  bool controlOnDisk = false;
  // Laid out by a chunk index (which is not signed): the parts this run did not fetch are
  // fetched once more when the joined file does not match. fetched: by part, this run's.
  bool delta = false;
  std::vector<bool> fetched;
  // By part, the mirrors that sent its bytes this run; once the joined file fails its
  // digest, they are blamed and the parts fetched elsewhere (once: blamed).
  std::vector<std::vector<int>> partServers;
  bool blamed = false;
};

class SegmentBook {
 public:
  SegmentBook(size_t jobCount, uint64_t totalBytes, size_t workers)
      : endJob_(jobCount), totalBytes_(totalBytes), workerBytes_(workers, 0) {}

  struct Next {
    enum class Kind { Nothing, Part, Job } kind = Kind::Nothing;
    std::shared_ptr<SplitJob> split;  // Part: the file and its part
    uint32_t part = 0;
    size_t job = 0;                   // Job: its index
  };
  // A part of a file in parts first (the earliest file with parts left, its lowest part),
  // else the next job, else nothing. From the small end the last job not taken comes first
  // (the jobs are largest first), parts only when no job is left: workers there fetch the
  // small files, each a round trip, while the others keep the link full with large ones.
  Next takeNext(bool smallEnd = false);
  // The job's file goes in parts (ranges); the caller fetches part 0.
  std::shared_ptr<SplitJob> addSplit(size_t entry, uint32_t number, std::wstring tempPath,
                                     std::vector<ByteRange> ranges);
  // A part ended; ok counts its bytes, a failure marks the file failed (first error kept,
  // as "part N: error"). True when this worker finishes the file: the last active part of a
  // file that is complete or failed.
  bool partEnded(SplitJob& split, uint32_t part, bool ok, const std::string& error, size_t worker);
  // A file was put in place: its bytes count, less what its parts counted already.
  void fileDone(uint64_t size, uint64_t alreadyCounted, size_t worker);
  // The parts of a file could not be used: what they counted is taken back.
  void partsDropped(SplitJob& split);
  // Bytes of a file in parts that older content holds: they leave the pass's total, and
  // its parts holding them count for nothing.
  void spare(SplitJob& split, uint64_t bytes);
  // The bytes a worker has of the file or part it is fetching now.
  void setWorkerBytes(size_t worker, uint64_t bytes);
  // Completed bytes plus those in flight, at most the pass's total.
  uint64_t doneBytes() const;
  uint64_t totalBytes() const { return totalBytes_; }
  uint32_t filesInParts() const { return filesInParts_; }
  uint32_t partFallbacks() const { return partFallbacks_; }

 private:
  size_t nextJob_ = 0;  // jobs [nextJob_, endJob_) are not taken yet
  size_t endJob_;
  uint64_t totalBytes_;
  uint64_t completedBytes_ = 0;
  uint64_t sparedBytes_ = 0;  // in completedBytes_ or about to be, but not fetched
  std::vector<uint64_t> workerBytes_;
  std::vector<std::shared_ptr<SplitJob>> splits_;
  uint32_t filesInParts_ = 0;
  uint32_t partFallbacks_ = 0;
};
