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
#include "update/download.h"
#include "update/retry.h"
#include "update/scheduler.h"

namespace {

constexpr size_t kBuffer = 262144;

}  // namespace

// Called with lock_ held, as the worker takes a new job.
std::shared_ptr<SplitJob> DownloadScheduler::splitJob(const DownloadJob& job) {
  // Null leaves the job to a one-piece transfer; nothing has been counted or queued by then.
  const uint32_t parts = partsFor(manifest_, job, settings_.segments);
  if (parts == 0) return nullptr;
  const ManifestFile& file = manifest_.files[job.entries[0]];
  const bool packed = isPacked(file);
  const std::wstring finalPath = baseDirPathAscii(file.path);
  if (!packed && !ensureParentDir(finalPath)) return nullptr;
  // Content for the packs is joined beside them, named by its digest.
  const std::wstring temp = packed ? baseDir + L"\\KVRes_" + widenAscii(file.sha256.substr(0, 16)) + L"p.kvdl"
                                   : finalPath + L".kvpart";
  const bool existed = getFileInfo(temp);
  {
    // Nothing in the file tells which ranges an earlier run completed, so it is emptied. The
    // handle must close with this block: it shares nothing, and fetchPart could not open the file
    // beside it.
    UniqueHandle h = openFile(temp.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS);
    if (!h) {
      logPrintf("%s: cannot create %s (%s); fetching it in one piece", file.path.c_str(),
                wideToUtf8(temp).c_str(), errorText(GetLastError()).c_str());
      return nullptr;
    }
  }
  if (!packed) DeleteFileW((finalPath + L".kvdl").c_str());  // a one-piece transfer of an earlier run is dropped

  auto split = std::make_shared<SplitJob>();
  split->entry = job.entries[0];
  split->tempPath = temp;
  split->ranges = rangeLayout(file.size, parts);
  split->number = ++numberCounter_;
  splitJobs_.push_back(split);
  ++filesFetchedInParts_;
  sink_.status(UpdateStatus::Downloading, static_cast<int32_t>(split->number), static_cast<int32_t>(fileCount_), file.path);
  logPrintf("download %d/%d %s (%llu bytes, %s%s) in %u parts%s", static_cast<int>(split->number),
            static_cast<int>(fileCount_), file.path.c_str(), static_cast<unsigned long long>(file.size),
            file.flags.c_str(), packed ? ", packed" : "", static_cast<unsigned>(split->ranges.size()),
            existed ? " (the temp file of an earlier run is not trusted: from zero)" : "");
  return split;
}

// job may be null, which leaves only the pass-wide reasons: cancelled or failed.
bool DownloadScheduler::stopRequested(const SplitJob* job) {
  if (isSignalled(cancel_)) return true;
  Locked hold(lock_);
  return failed_ || (job && job->failed);
}

// The caller must have counted the part in activeParts, as it is taken off here. A failed part
// shows in job->failed, not in the return value; false means the pass failed or was cancelled, or
// comes from finishSplitJob.
bool DownloadScheduler::fetchPart(int worker, const std::shared_ptr<SplitJob>& job, uint32_t part,
                                  KeptConnection* kept) {
  const ManifestFile& file = manifest_.files[job->entry];
  const ByteRange range = job->ranges[part];
  logPrintf("part %u/%u of %s: bytes %llu-%llu", part + 1, static_cast<unsigned>(job->ranges.size()),
            file.path.c_str(), static_cast<unsigned long long>(range.start),
            static_cast<unsigned long long>(range.start + range.length - 1));

  bool ok = false;
  std::string error;
  // Each worker has its own handle and file pointer, and sharing write access lets the parts be
  // written at once.
  UniqueHandle temp = openFile(job->tempPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               OPEN_EXISTING);
  if (!temp) {
    error = "open temp file: " + errorText(GetLastError());
  } else {
    // Outlives the attempts, so a retry goes on after the bytes already written.
    uint64_t received = 0;
    RetryPolicy policy(cancel_, worker);
    for (;;) {
      const int result = rangeGet(file, temp.get(), range.start, range.length, received, job, worker, error,
                                  kept, useDownloadServer_);
      if (useDownloadServer_) {
        if (result == 1) {
          ++downloadServerFetches;
          ok = true;
          break;
        }
        ++downloadServerFailures;
        logPrintf("download server: %s failed (%s), trying it again", file.path.c_str(), error.c_str());
      } else {
        if (result == 1) {
          ok = true;
          break;
        }
        if (result < 0) break;
      }
      if (stopRequested(job.get())) break;
      // Compares with the text rangeGet builds from the status, so the two must change together.
      if (standardFiles && error == "HTTP 404" && standardFiles->count(job->entry)) break;
      const RetryPolicy::Step step = policy.afterFailure(error, 0, [&](int retry) {
        logPrintf("retry %d/%d for %s part %u after: %s", retry, kMaxRetries, file.path.c_str(), part + 1,
                  error.c_str());
      });
      if (step != RetryPolicy::Step::Again && step != RetryPolicy::Step::Busy) break;
    }
  }
  // Closed before the part is booked: the finisher opens the file without sharing write access,
  // which fails while another part still holds a write handle.
  temp.reset();

  bool finisher = false;
  {
    Locked hold(lock_);
    workerBytes_[worker] = 0;
    if (ok) {
      ++job->partsDone;
      job->bytesDone += range.length;
      completedBytes_ += range.length;
    } else if (!job->failed) {
      // Only the first failure is kept. Setting failed makes stopRequested end the other parts
      // with the error "stopped", which would otherwise hide the cause.
      job->failed = true;
      job->error = formatString("part %u: ", part + 1) + error;
    }
    --job->activeParts;
    // Decided under the lock, so that one worker alone sees the last part end. With 4 parts and 2
    // workers, activeParts can be 0 while partsDone is 2, which is not the end; after a failure it
    // is enough that no part is running. A part started after that would make a second finisher.
    finisher = job->activeParts == 0 && (job->failed || job->partsDone == job->ranges.size());
    reportProgressLocked();
  }
  if (lockedFailed() || isSignalled(cancel_)) return false;
  return finisher ? finishSplitJob(worker, job, kept) : true;
}

// Makes one attempt at what the range still lacks: 1 when it is complete, 0 for a failure another
// request may mend, -1 for an answer that does not fit the request. received counts from start,
// not from the beginning of the file.
int DownloadScheduler::rangeGet(const ManifestFile& file, HANDLE temp, uint64_t start, uint64_t length,
                                uint64_t& received, const std::shared_ptr<SplitJob>& job, int worker,
                                std::string& error, KeptConnection* kept, bool useDownloadServer) {
  const std::wstring host = useDownloadServer ? resolveDownloadServer(settings_, cancel_) : settings_.host;
  const int port = useDownloadServer ? settings_.dlPort : settings_.port;
  const std::wstring path = L"/blob/" + widenAscii(file.sha256);
  // Both ends are inclusive, as the Range header wants them. With start 1000, length 500 and 200
  // bytes received, the request is for 1200-1499.
  const uint64_t first = start + received, last = start + length - 1;
  const std::wstring header = utf8ToWide(formatString("Range: bytes=%llu-%llu\r\n",
                                                      static_cast<unsigned long long>(first),
                                                      static_cast<unsigned long long>(last)));
  HttpRequest request;
  for (int resends = 0;; ++resends) {
    if (request.openRequest(host, port, L"GET", path, 5000, 30000, kept, cancel_) && request.sendRequest(header)) break;
    // The server may have closed a kept connection while it was idle. Up to 3 resends are made
    // here without using up the retry policy; a failure on a new connection is returned at once.
    if (request.wentOverKeptConnection() && resends < 3 && !stopRequested(job.get())) {
      logPrintf("%s: the kept connection was closed (%s), sending the request again", file.path.c_str(),
                request.lastErrorText().c_str());
      continue;
    }
    error = "request: " + request.lastErrorText();
    return 0;
  }
  const uint32_t status = request.status;
  // This body begins at byte 0 of the file, not at first, so it cannot be written into the range.
  if (status == 200) {
    error = "the server answered the range request with the whole file (HTTP 200)";
    return -1;
  }
  if (status != 206) {
    error = formatString("HTTP %u", status);
    return status == 416 ? -1 : 0;
  }
  std::string contentRange;
  uint64_t crFirst = 0, crLast = 0, crSize = 0;
  request.queryHeader(WINHTTP_QUERY_CONTENT_RANGE, contentRange);
  // All three numbers must match: a shifted range would be written at the wrong offset, and
  // another total size means that the server holds different content.
  if (!parseContentRange(contentRange, crFirst, crLast, crSize) || crFirst != first || crLast != last ||
      crSize != file.size) {
    error = "unexpected Content-Range '" + contentRange + "'";
    return -1;
  }
  uint64_t contentLength = 0;
  if (request.contentLength(contentLength) && contentLength != last - first + 1) {
    error = formatString("Content-Length %llu for a range of %llu bytes",
                         static_cast<unsigned long long>(contentLength),
                         static_cast<unsigned long long>(last - first + 1));
    return -1;
  }
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(first);
  if (!SetFilePointerEx(temp, to, nullptr, FILE_BEGIN)) {
    error = "seek temp file: " + errorText(GetLastError());
    return 0;
  }
  std::vector<char> buffer(kBuffer);
  for (;;) {
    if (stopRequested(job.get())) {
      error = "stopped";
      return 0;
    }
    const long got = request.readBody(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (got < 0) {
      error = "read: " + request.lastErrorText();
      return 0;
    }
    if (got == 0) break;
    // Checked before the write, as surplus bytes would land in the range of the next part.
    if (received + static_cast<uint64_t>(got) > length) {
      error = "server sent more data than the range";
      return -1;
    }
    DWORD written = 0;
    if (!WriteFile(temp, buffer.data(), static_cast<DWORD>(got), &written, nullptr) ||
        written != static_cast<DWORD>(got)) {
      error = "write temp file: " + errorText(written != static_cast<DWORD>(got) && GetLastError() == 0
                                                  ? ERROR_WRITE_FAULT
                                                  : GetLastError());
      return 0;
    }
    // Raised only after the write succeeded, so a retry never skips bytes that are missing from
    // the file.
    received += static_cast<uint64_t>(got);
    reportWorkerBytes(worker, received);
  }
  if (received == length) return 1;
  error = formatString("connection closed early (%llu of %llu bytes of the part)",
                       static_cast<unsigned long long>(received), static_cast<unsigned long long>(length));
  return 0;
}

bool DownloadScheduler::finishSplitJob(int worker, const std::shared_ptr<SplitJob>& job, KeptConnection* kept) {
  const ManifestFile& file = manifest_.files[job->entry];
  const std::wstring finalPath = baseDirPathAscii(file.path);
  const bool packed = isPacked(file);
  std::string error;
  bool ok = false;
  bool jobFailed;
  {
    Locked hold(lock_);
    jobFailed = job->failed;
    error = job->error;
  }
  if (!jobFailed) {
    uint64_t size = 0;
    {
      // FlushFileBuffers needs write access. If the open or the size query fails, size stays 0 and
      // the file is refused below as having the wrong size.
      UniqueHandle h = openFile(job->tempPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
      if (h) {
        FlushFileBuffers(h.get());
        LARGE_INTEGER s;
        if (GetFileSizeEx(h.get(), &s)) size = static_cast<uint64_t>(s.QuadPart);
      }
    }
    std::string digest;
    // The size is a cheap first test but cannot find a gap: once the last part is written, the
    // file has its full length even if an earlier range is missing. Only the digest tells.
    if (size != file.size) {
      error = "the joined temp file has the wrong size";
    } else if (!hashFileSha256(job->tempPath, digest, cancel_)) {
      error = "cannot hash the joined temp file";
    } else if (digest != file.sha256) {
      error = "sha256 mismatch of the joined parts";
    } else if (packed) {
      ok = packFile(file, job->tempPath, error);
    } else {
      bool keptLocal = false;
      ok = placeDownloadedFile(job->tempPath, finalPath, false, keptLocal, error);
    }
  }
  // Asked before the fallback, as a cancel during the hashing can also leave ok false and must not
  // start a new transfer.
  if (isSignalled(cancel_)) return false;
  if (ok) {
    logPrintf("%s: %u parts joined, sha256 ok", file.path.c_str(), static_cast<unsigned>(job->ranges.size()));
    finishFile(worker, job->entry, packed, job->bytesDone);
    return true;
  }
  logPrintf("%s: the parts cannot be used (%s); fetching it again in one piece", file.path.c_str(),
            error.c_str());
  DeleteFileW(job->tempPath.c_str());
  {
    Locked hold(lock_);
    // Takes back what the finished parts had added, as the whole file is fetched again: 300 when 3
    // of 4 parts of 100 bytes were done. The min keeps the unsigned count from wrapping below 0.
    completedBytes_ -= std::min(completedBytes_, job->bytesDone);
    ++partFallbacks_;
  }
  return fetchWholeFile(worker, job->entry, kept, job->number, false);
}
