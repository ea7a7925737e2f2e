// The part transfers of a download pass: a large file cut into byte ranges fetched by
// several workers into one temporary file, then checked as a whole. Anything wrong with
// the parts falls back to fetching the file in one piece.
#include <algorithm>
#include <vector>

#include "base/files.h"
#include "base/handles.h"
#include "base/log.h"
#include "base/process.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/wintext.h"
#include "formats/part_state.h"
#include "update/transfer/download.h"
#include "update/transfer/range_transport.h"
#include "update/transfer/retry.h"
#include "update/fetch/scheduler.h"

std::wstring partsControlPath(const std::wstring& temp) { return temp.substr(0, temp.rfind(L'.')) + L".kvctl"; }

std::wstring partsTempPath(const ManifestFile& file, bool packed) {
  return packed ? packedTempPath(file.sha256, L"p.kvdl") : baseDirPathAscii(file.path) + kPartsTempSuffix;
}

namespace {

// The joined part file flushed before it is checked and put in place, and its size.
bool flushJoined(const std::wstring& path, uint64_t& size, std::string& error) {
  size = 0;
  UniqueHandle h = openFile(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
  if (!h) return true;  // the size check below says what is wrong
  if (!FlushFileBuffers(h.get())) {
    error = "cannot flush the joined temp file: " + errorText(GetLastError());
    return false;
  }
  LARGE_INTEGER s;
  if (GetFileSizeEx(h.get(), &s)) size = static_cast<uint64_t>(s.QuadPart);
  return true;
}

}  // namespace

// As the worker takes a new job, without lock_: the temporary file is set up first (kept
// when its control file fits this content, else created empty), then the file is entered
// in the book for the other workers.
std::shared_ptr<SplitJob> DownloadScheduler::splitJob(const DownloadJob& job) {
  const uint32_t parts = partsFor(manifest_, job, settings_.segments);
  if (parts == 0) return nullptr;
  const ManifestFile& file = manifest_.files[job.entries[0]];
  {
    Locked hold(lock_);
    if (!partsPay(file.size, book_.totalBytes() - book_.doneBytes(), workers_)) return nullptr;
  }
  const bool packed = isPacked(file);
  const std::wstring finalPath = baseDirPathAscii(file.path);
  std::string error;
  if (!packed && !refuseLinks(file.path, {finalPath}, error)) return nullptr;  // fails in one piece
  if (!packed && !ensureParentDir(finalPath)) return nullptr;
  // Content for the packs is joined beside them, named by its digest.
  const std::wstring temp = partsTempPath(file, packed);
  const std::wstring control = partsControlPath(temp);
  if (!refuseLinks(file.path, {temp, control}, error)) {
    logPrintf("%s: fetching it in one piece", file.path.c_str());
    return nullptr;
  }
  const std::vector<ByteRange> layout = rangeLayout(file.size, parts);
  const bool existed = getFileInfo(temp);
  PartState state;
  const bool resumed = existed && readPartState(control, state) && partStateFits(state, file.sha256, file.size, layout);
  {
    UniqueHandle h = openFile(temp.c_str(), GENERIC_WRITE, 0, resumed ? OPEN_EXISTING : CREATE_ALWAYS);
    if (!h) {
      logPrintf("%s: cannot create %s (%s); fetching it in one piece", file.path.c_str(),
                wideToUtf8(temp).c_str(), errorText(GetLastError()).c_str());
      return nullptr;
    }
  }
  if (!resumed) DeleteFileW(control.c_str());
  if (!packed) DeleteFileW((finalPath + kDownloadTempSuffix).c_str());  // a one-piece transfer of an earlier run is dropped

  Locked hold(lock_);
  auto split = book_.addSplit(job.entries[0], ++numberCounter_, temp, layout);
  split->controlPath = control;
  split->partBytes.assign(layout.size(), 0);
  uint64_t kept = 0;
  if (resumed) {
    for (size_t i = 0; i < layout.size(); ++i) kept += split->partBytes[i] = state.parts[i].done;
    split->controlOnDisk = true;
  }
  split->savedBytes = split->partBytes;
  split->lastSaveTick = GetTickCount64();
  sink_.status(UpdateStatus::Downloading, static_cast<int32_t>(split->number), static_cast<int32_t>(fileCount_), file.path);
  const std::string how =
      resumed ? formatString(", resuming %llu of %llu bytes of an earlier run", static_cast<unsigned long long>(kept),
                             static_cast<unsigned long long>(file.size))
              : existed ? " (the temp file of an earlier run does not fit this content: from zero)" : "";
  logPrintf("download %d/%d %s (%llu bytes, %s%s) in %u parts%s", static_cast<int>(split->number),
            static_cast<int>(fileCount_), file.path.c_str(), static_cast<unsigned long long>(file.size),
            file.flags.c_str(), packed ? ", packed" : "", static_cast<unsigned>(split->ranges.size()), how.c_str());
  return split;
}

// Records the parts' bytes in the control file: the counts are taken first, then the part
// file is flushed, so every byte counted is on disk before the file says so.
void DownloadScheduler::saveParts(const std::shared_ptr<SplitJob>& job, HANDLE temp) {
  const ManifestFile& file = manifest_.files[job->entry];
  PartState state;
  state.sha256 = file.sha256;
  state.size = file.size;
  {
    Locked hold(lock_);
    for (size_t i = 0; i < job->ranges.size(); ++i) state.parts.push_back({job->ranges[i], job->partBytes[i]});
    job->lastSaveTick = GetTickCount64();
  }
  // The control file stays as it was: it never counts bytes that may not be on disk.
  if (!FlushFileBuffers(temp)) {
    logPrintf("%s: cannot flush the part file (%s); its control file is not updated", file.path.c_str(),
              errorText(GetLastError()).c_str());
    return;
  }
  Locked hold(controlLock_);
  if (!writeFileAtomic(job->controlPath, formatPartState(state))) {
    logPrintf("%s: cannot write %s: %s", file.path.c_str(), wideToUtf8(job->controlPath).c_str(),
              errorText(GetLastError()).c_str());
    return;
  }
  Locked counts(lock_);
  for (size_t i = 0; i < state.parts.size(); ++i)
    job->savedBytes[i] = std::max(job->savedBytes[i], state.parts[i].done);
  job->controlOnDisk = true;
}

// A part's bytes so far; true when the control file is due (8 MiB more of this part, or
// 2 s since the last save).
bool DownloadScheduler::partProgress(int worker, SplitJob& job, uint32_t part, uint64_t received) {
  Locked hold(lock_);
  book_.setWorkerBytes(static_cast<size_t>(worker), received);
  reportProgressLocked();
  job.partBytes[part] = received;
  return received - job.savedBytes[part] >= kPartSaveBytes || GetTickCount64() - job.lastSaveTick >= kPartSaveMs;
}

bool DownloadScheduler::stopRequested(const SplitJob* job) {
  if (isSignalled(cancel_)) return true;
  Locked hold(lock_);
  return failed_ || (job && job->failed);
}

bool DownloadScheduler::fetchPart(int worker, const std::shared_ptr<SplitJob>& job, uint32_t part,
                                  KeptConnection* kept) {
  const ManifestFile& file = manifest_.files[job->entry];
  const ByteRange range = job->ranges[part];
  uint64_t received = 0;
  {
    Locked hold(lock_);
    received = job->partBytes[part];
  }
  // A part an earlier run (or older content) completed needs no request, no line and no
  // new control file.
  const bool doneBefore = received == range.length;
  if (!doneBefore && part < job->fetched.size()) {
    Locked hold(lock_);
    job->fetched[part] = true;
  }
  if (!doneBefore)
    logPrintf("part %u/%u of %s: bytes %llu-%llu", part + 1, static_cast<unsigned>(job->ranges.size()),
              file.path.c_str(), static_cast<unsigned long long>(range.start),
              static_cast<unsigned long long>(range.start + range.length - 1));

  TransferResult last;
  UniqueHandle temp = openFile(job->tempPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               OPEN_EXISTING);
  if (!temp) {
    const DWORD code = GetLastError();
    last = transferFailed(TransferOutcome::LocalError, "open temp file: " + errorText(code), code);
  } else {
    last = fetchPartBytes(worker, job, part, temp.get(), kept);
    if (!doneBefore) saveParts(job, temp.get());  // what this part holds survives the run
  }
  temp.reset();

  bool finisher = false;
  bool resumable = false;
  {
    Locked hold(lock_);
    finisher = book_.partEnded(*job, part, last.done(), last.text, static_cast<size_t>(worker));
    resumable = job->controlOnDisk;
    reportProgressLocked();
  }
  if (lockedFailed() || isSignalled(cancel_)) {
    // A part file no control file describes cannot be resumed: it only takes room.
    if (finisher && !resumable) DeleteFileW(job->tempPath.c_str());
    return false;
  }
  return finisher ? finishSplitJob(worker, job, kept) : true;
}

// The part's missing bytes, attempt after attempt. An answer to ranges that cannot be used
// ends the attempts (the file goes in one piece), except on the download server.
TransferResult DownloadScheduler::fetchPartBytes(int worker, const std::shared_ptr<SplitJob>& job, uint32_t part,
                                                 HANDLE temp, KeptConnection* kept, const std::vector<int>& avoid) {
  const ManifestFile& file = manifest_.files[job->entry];
  uint64_t received = 0;
  {
    Locked hold(lock_);
    received = job->partBytes[part];
  }
  // What the part says when the pass is cancelled before its first attempt.
  TransferResult last = transferFailed(TransferOutcome::Cancelled, "stopped");
  MirrorTries tries;
  tries.failed = avoid;
  retryUntilDone(
      {cancel_, worker},
      [&] {
        tries.lastOnMirror = false;
        // A part done in an earlier run needs no request.
        last = received == job->ranges[part].length ? TransferResult()
                                                    : rangeGet(job, part, temp, received, worker, kept, tries);
        if (last.done()) {
          if (servers_.downloadServer()) ++downloadServerFetches;
          return Verdict::Done;
        }
        if (last.final()) return Verdict::Final;
        if (tries.lastOnMirror) {
          // A mirror's answer that cannot be used is that mirror's fault: another one takes the part.
          if (stopRequested(job.get())) return Verdict::Final;
          return isStandardFile(job->entry) && last.answered(404) ? Verdict::Final : servers_.verdict(last, tries);
        }
        if (servers_.downloadServer()) {
          ++downloadServerFailures;
          logPrintf("download server: %s failed (%s), trying it again", file.path.c_str(), last.text.c_str());
        } else if (last.outcome == TransferOutcome::Unusable) {
          return Verdict::Final;
        }
        if (stopRequested(job.get())) return Verdict::Final;
        if (isStandardFile(job->entry) && last.answered(404)) return Verdict::Final;
        return verdictOf(last);
      },
      [&](int retry) {
        logPrintf("retry %d/%d for %s part %u after: %s", retry, kMaxRetries, file.path.c_str(), part + 1,
                  last.text.c_str());
        reportRetry(retry, last);
      });
  // No retry makes room: the pass ends.
  if (last.outcome == TransferOutcome::DiskFull) recordFailure(job->number, file.path, failureOf(last));
  return last;
}

TransferResult DownloadScheduler::rangeGet(const std::shared_ptr<SplitJob>& job, uint32_t part, HANDLE temp,
                                           uint64_t& received, int worker, KeptConnection* kept, MirrorTries& tries) {
  const ByteRange range = job->ranges[part];
  const BlobServer server = servers_.choose(tries);
  kept = servers_.connection(worker, server, kept);
  RangeTransfer transfer;
  transfer.host = server.host;
  transfer.port = server.port;
  transfer.secure = server.secure;
  transfer.basePath = server.basePath;
  transfer.entry = &manifest_.files[job->entry];
  transfer.mode = RangeMode::Part;
  transfer.start = range.start;
  transfer.length = range.length;
  transfer.file = temp;
  transfer.kept = kept;
  transfer.cancel = cancel_;
  transfer.stopped = [&] { return stopRequested(job.get()); };
  transfer.written = [&](const char*, uint32_t, uint64_t bytes) {
    if (partProgress(worker, *job, part, bytes)) saveParts(job, temp);
  };
  if (servers_.mirrors()) transfer.moved = servers_.paceWatch(server);
  const uint64_t before = received;
  const TransferResult result = transferRange(transfer, received, transferBuffer(worker));
  if (!servers_.mirrors()) return result;
  if (server.isMirror() && received > before) {
    Locked hold(lock_);
    job->partServers.resize(job->ranges.size());
    std::vector<int>& senders = job->partServers[part];
    if (std::find(senders.begin(), senders.end(), server.mirror) == senders.end()) senders.push_back(server.mirror);
  }
  servers_.noteAttempt(server, result, received - before,
                    formatString("%s part %u", manifest_.files[job->entry].path.c_str(), part + 1), tries,
                    isStandardFile(job->entry));
  return result;
}

bool DownloadScheduler::finishSplitJob(int worker, const std::shared_ptr<SplitJob>& job, KeptConnection* kept) {
  const ManifestFile& file = manifest_.files[job->entry];
  const std::wstring finalPath = baseDirPathAscii(file.path);
  const bool packed = isPacked(file);
  std::string error;
  bool ok = false;
  bool joinedWrong = false;  // the parts joined to other bytes than the manifest's
  bool jobFailed;
  {
    Locked hold(lock_);
    jobFailed = job->failed;
    error = job->error;
  }
  if (!jobFailed) {
    uint64_t size = 0;
    std::string digest;
    if (!flushJoined(job->tempPath, size, error)) {
      ok = false;  // error holds the cause
    } else if (size != file.size) {
      error = "the joined temp file has the wrong size";
    } else if (packed) {
      // Packing proves the size and digest itself, under a handle that shuts writers out:
      // hashing the joined file before it would read every byte twice.
      const TransferResult packing = packFile(file, job->tempPath);
      ok = packing.done();
      joinedWrong = packing.outcome == TransferOutcome::Unusable;
      error = joinedWrong ? "sha256 mismatch of the joined parts" : packing.text;
    } else if (!hashFileSha256(job->tempPath, digest, cancel_)) {
      error = "cannot hash the joined temp file";
    } else if (digest != file.sha256) {
      joinedWrong = true;
      error = "sha256 mismatch of the joined parts";
    } else {
      bool keptLocal = false;
      ok = placeDownloadedFile(job->tempPath, finalPath, false, keptLocal, error);
    }
  }
  if (isSignalled(cancel_)) return false;
  if (ok) {
    DeleteFileW(job->controlPath.c_str());
    logPrintf("%s: %u parts joined, sha256 ok", file.path.c_str(), static_cast<unsigned>(job->ranges.size()));
    finishFile(worker, job->entry, packed, job->bytesDone);
    return true;
  }
  if (joinedWrong) {
    // Only a delta whose spans all came may still be wrong in the parts mirrors sent; one
    // whose refetch failed goes in one piece.
    const Refetch again = refetchUnproven(worker, job, kept);
    if (again == Refetch::Done || (again == Refetch::None && findWrongParts(worker, job, kept)))
      return finishSplitJob(worker, job, kept);
  }
  if (isSignalled(cancel_) || lockedFailed()) return false;
  logPrintf("%s: the parts cannot be used (%s); fetching it again in one piece", file.path.c_str(),
            error.c_str());
  DeleteFileW(job->controlPath.c_str());
  DeleteFileW(job->tempPath.c_str());
  {
    Locked hold(lock_);
    book_.partsDropped(*job);
  }
  return fetchWholeFile(worker, job->entry, kept, job->number, false);
}

// A delta whose joined file does not match: its chunk index placed wrong bytes (or older
// content did). The parts this run fetched came from the blob itself; only the others are
// fetched again, so the file never costs more than its size and its index. None when
// there are none, Failed when one cannot be had (the file then goes in one piece).
DownloadScheduler::Refetch DownloadScheduler::refetchUnproven(int worker, const std::shared_ptr<SplitJob>& job,
                                                              KeptConnection* kept) {
  const ManifestFile& file = manifest_.files[job->entry];
  std::vector<uint32_t> parts;
  uint64_t bytes = 0;
  {
    Locked hold(lock_);
    if (!job->delta) return Refetch::None;
    job->delta = false;  // once
    for (uint32_t i = 0; i < job->ranges.size(); ++i) {
      if (i < job->fetched.size() && job->fetched[i]) continue;
      parts.push_back(i);
      bytes += job->ranges[i].length;
      job->partBytes[i] = 0;
      job->savedBytes[i] = 0;
    }
    if (parts.empty()) return Refetch::None;
    // The file's bytes count as fetched again from here, whole, when it is done.
    book_.partsDropped(*job);
    job->bytesDone = 0;
  }
  logPrintf("%s: sha256 mismatch of the delta; fetching the %llu bytes it did not fetch (%u parts)",
            file.path.c_str(), static_cast<unsigned long long>(bytes), static_cast<unsigned>(parts.size()));
  UniqueHandle temp = openFile(job->tempPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               OPEN_EXISTING);
  if (!temp) return Refetch::Failed;
  saveParts(job, temp.get());
  for (uint32_t part : parts) {
    const TransferResult last = fetchPartBytes(worker, job, part, temp.get(), kept);
    saveParts(job, temp.get());
    {
      Locked hold(lock_);
      book_.setWorkerBytes(static_cast<size_t>(worker), 0);
      if (last.done()) job->fetched[part] = true;
    }
    if (!last.done()) return Refetch::Failed;
  }
  return Refetch::Done;
}
