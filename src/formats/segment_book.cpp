/*
 * Hands out work and keeps the byte counts of a download pass. Jobs are taken from both ends of
 * one range, and a job turned into a split is served part by part. Each part taken must be
 * reported through partEnded, which tells one worker to finish the file. Bytes in flight are kept
 * per worker and move to the completed count when a part or file ends.
 */
#include "formats/segment_book.h"

#include <algorithm>

SegmentBook::Next SegmentBook::takeNext(bool smallEnd) {
  Next next;
  // Both ends close in on each other, so no job is taken twice: of five jobs, a normal worker
  // takes 0 and one at the small end 4.
  if (smallEnd && nextJob_ < endJob_) {
    next.kind = Next::Kind::Job;
    next.job = --endJob_;
    return next;
  }
  for (const auto& s : splits_) {
    if (!s->failed && s->nextPart < s->ranges.size()) {
      next.kind = Next::Kind::Part;
      next.split = s;
      next.part = s->nextPart++;
      // Balanced by the decrement in partEnded; addSplit starts at 1 for part 0.
      ++s->activeParts;
      return next;
    }
  }
  if (nextJob_ < endJob_) {
    next.kind = Next::Kind::Job;
    next.job = nextJob_++;
  }
  return next;
}

std::shared_ptr<SplitJob> SegmentBook::addSplit(size_t entry, uint32_t number, std::wstring tempPath,
                                                std::vector<ByteRange> ranges) {
  auto split = std::make_shared<SplitJob>();
  split->entry = entry;
  split->number = number;
  split->tempPath = std::move(tempPath);
  split->ranges = std::move(ranges);
  splits_.push_back(split);
  ++filesInParts_;
  return split;
}

bool SegmentBook::partEnded(SplitJob& split, uint32_t part, bool ok, const std::string& error, size_t worker) {
  // Cleared as the part's full length is counted below, or its bytes would count twice.
  if (worker < workerBytes_.size()) workerBytes_[worker] = 0;
  if (ok) {
    ++split.partsDone;
    split.bytesDone += split.ranges[part].length;
    completedBytes_ += split.ranges[part].length;
  } else if (!split.failed) {
    split.failed = true;
    split.error = "part " + std::to_string(part + 1) + ": " + error;
  }
  --split.activeParts;
  // After a failure, parts still running get false until the last one ends. A healthy file with
  // parts not yet taken also gives false.
  return split.activeParts == 0 && (split.failed || split.partsDone == split.ranges.size());
}

void SegmentBook::fileDone(uint64_t size, uint64_t alreadyCounted, size_t worker) {
  // A file of 100 bytes with 60 already counted adds 40.
  completedBytes_ += size - std::min(alreadyCounted, size);
  if (worker < workerBytes_.size()) workerBytes_[worker] = 0;
}

void SegmentBook::spare(SplitJob& split, uint64_t bytes) {
  // Capped first, so split.spared records exactly what left the total and partsDropped can give it
  // back.
  bytes = std::min(bytes, totalBytes_);
  totalBytes_ -= bytes;
  sparedBytes_ += bytes;
  split.spared += bytes;
}

void SegmentBook::partsDropped(SplitJob& split) {
  completedBytes_ -= std::min(completedBytes_, split.bytesDone);
  totalBytes_ += split.spared;
  sparedBytes_ -= std::min(sparedBytes_, split.spared);
  split.spared = 0;
  ++partFallbacks_;
}

void SegmentBook::setWorkerBytes(size_t worker, uint64_t bytes) {
  if (worker < workerBytes_.size()) workerBytes_[worker] = bytes;
}

uint64_t SegmentBook::doneBytes() const {
  uint64_t done = completedBytes_;
  for (uint64_t b : workerBytes_) done += b;
  // With 30 of 100 bytes spared the total is 70; once all parts are done, 100 less 30 gives 70.
  // Sparing may run ahead of completion, hence the floor at 0.
  done = done > sparedBytes_ ? done - sparedBytes_ : 0;
  return std::min(done, totalBytes_);
}
