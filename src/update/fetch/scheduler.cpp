/*
 * Runs one download pass on several worker threads. Each worker first takes bundle runs, then jobs
 * or parts of split files from the shared book; bytes go into a temporary file, which is then
 * moved to its final path or copied into the packs, and finishFile counts the result. The workers
 * share the book, the sink, the hash cache and the failure record under lock_, and the packs under
 * packLock_. The first failure recorded ends the pass: the other workers see it when they next
 * turn to the book. Buffers and bundles are set up before the threads start.
 */
#include "update/fetch/scheduler.h"

#include <algorithm>

#include "base/files.h"
#include "base/handles.h"
#include "base/log.h"
#include "base/text.h"
#include "base/wintext.h"
#include "ini/graphics_ini.h"
#include "packs/packing.h"
#include "update/fetch/bundle_fetch.h"
#include "update/transfer/download.h"
#include "update/transfer/retry.h"
#include "update/fetch/worker_pool.h"
#include "update/local/verify.h"

// Totals over all passes: runDownloads notes both values before its workers start and logs only
// the difference.
std::atomic<long> downloadServerFetches{0};
std::atomic<long> downloadServerFailures{0};

namespace {

std::string narrow(const std::wstring& text) { return wideToUtf8(text); }

}  // namespace

// --- placing a finished file -----------------------------------------------------------

bool placeDownloadedFile(const std::wstring& tempPath, const std::wstring& finalPath, bool keepLocal,
                         bool& kept, std::string& error, UniqueHandle* open) {
  kept = false;
  error.clear();
  if (open && *open) {
    // The rename through the open handle is a first try: when it fails, the moves by name below
    // still get their turn, so no error is set here. A keep-local entry skips it because it must
    // not replace a file that already exists.
    const bool renamed = !keepLocal && renameOpenFile(open->get(), finalPath, true);
    open->reset();  // a move by name cannot open the file while this handle holds it
    if (renamed) return true;
  }
  // Applies only when a local graphics ini is already there; otherwise the shipped one is moved
  // into place below like any keep-local file. Kept counts as success and is passed on through
  // kept.
  if (keepLocal && isGraphicsIniPath(finalPath) && getFileInfo(finalPath)) {
    const GraphicsIniResult result = placeShippedGraphicsIni(tempPath, finalPath, error);
    if (result == GraphicsIniResult::Kept) kept = true;
    return result != GraphicsIniResult::Failed;
  }
  if (keepLocal) {
    // Without MOVEFILE_REPLACE_EXISTING the move itself tests whether the target exists, so a file
    // that appears at the last moment is still not overwritten. The local file then wins: the
    // download is deleted and the call succeeds with kept set.
    if (MoveFileExW(tempPath.c_str(), finalPath.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) {
      DeleteFileW(tempPath.c_str());
      kept = true;
      return true;
    }
    error = "rename: " + errorText(err);
    return false;
  }
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (MoveFileExW(tempPath.c_str(), finalPath.c_str(), flags)) return true;
  // Saved at once, because GetFileAttributesW below can overwrite the thread's last error.
  DWORD err = GetLastError();
  const DWORD attributes = GetFileAttributesW(finalPath.c_str());
  // Only an existing, read-only plain file gets a second try. Access denied for another reason,
  // such as a folder of that name, is reported as it is, and after a second failed move the newer
  // error is the one reported.
  if (err == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      !(attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_READONLY)) {
    logPrintf("clearing read-only attribute of %s", narrow(finalPath).c_str());
    SetFileAttributesW(finalPath.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (MoveFileExW(tempPath.c_str(), finalPath.c_str(), flags)) return true;
    err = GetLastError();
  }
  error = "replace: " + errorText(err);
  return false;
}

TransferResult placeDownload(const std::wstring& tempPath, const std::wstring& finalPath, bool keepLocal,
                             bool& kept, UniqueHandle* open) {
  std::string error;
  if (placeDownloadedFile(tempPath, finalPath, keepLocal, kept, error, open)) return TransferResult();
  return transferFailed(TransferOutcome::LocalError, error);
}

// Call it directly after the failed folder creation: it reads the thread's last error, which any
// call in between may change.
TransferResult createDirectoryFailure() {
  const DWORD code = GetLastError();
  return transferFailed(TransferOutcome::LocalError, "create directory: " + errorText(code), code);
}

// Fetches and places one file outside the scheduler, with no retry loop of its own. It passes
// keepLocal as false, so an existing file is replaced and kept stays false, which is why kept is
// not returned.
TransferResult fetchLooseFile(const LauncherSettings& settings, const ManifestFile& entry, const std::wstring& temp,
                              const std::wstring& finalPath, HANDLE cancel, const DownloadProgress& progress) {
  if (!ensureParentDir(finalPath)) return createDirectoryFailure();
  const TransferResult fetched =
      downloadFile(settings, entry, temp, cancel, progress, nullptr, !settings.dlHost.empty());
  if (!fetched.done()) return fetched;
  bool kept = false;
  return placeDownload(temp, finalPath, false, kept);
}

// --- the pass --------------------------------------------------------------------------

DownloadScheduler::DownloadScheduler(const LauncherSettings& settings, const PatchManifest& manifest,
                                     const std::vector<size_t>& list, bool packsInUse, HANDLE cancel,
                                     IUpdateSink& sink, PackStore& packStore, HashCache& newCache,
                                     uint64_t totalBytes)
    : settings_(settings),
      manifest_(manifest),
      packsInUse_(packsInUse),
      cancel_(cancel),
      sink_(sink),
      packStore_(packStore),
      newCache_(newCache),
      totalBytes_(totalBytes),
      fileCount_(static_cast<uint32_t>(list.size())),
      jobs_(buildDownloadJobs(manifest, list)),
      servers_(settings, cancel,
               [this](const std::vector<std::string>& lines) {
                 // Notices may come from a worker's thread, so they take the lock under which the
                 // workers make their own sink calls.
                 Locked hold(lock_);
                 for (const std::string& line : lines) sink_.notice(line);
               }),
      book_(jobs_.size(), totalBytes, kMaxWorkers),
      lastCacheSave_(GetTickCount64()) {
  // A job counts once for each part it may be split into, and at least once. Three one-part jobs
  // and one of four parts make 7 units, so up to 7 workers have something to do although there are
  // only 4 jobs.
  for (const DownloadJob& job : jobs_) workUnits_ += std::max<uint32_t>(1, partsFor(manifest, job, settings.segments));
}

DownloadScheduler::~DownloadScheduler() = default;

bool DownloadScheduler::isPacked(const ManifestFile& file) const { return packsInUse_ && isPackable(file); }

// With no standardFiles set, no entry is standard, and a 404 is judged by servers_.verdict like
// other failures.
bool DownloadScheduler::isStandardFile(size_t entry) const { return standardFiles && standardFiles->count(entry); }

void DownloadScheduler::useMirrors(MirrorSet* mirrors) { servers_.useMirrors(mirrors); }

// One attempt's bytes into the temporary file: from a mirror (or the patch server standing
// in) when mirrors are in use, else from the one server of the pass.
TransferResult DownloadScheduler::fetchBlob(int worker, size_t entry, const std::wstring& temp,
                                            KeptConnection* kept, MirrorTries& tries, const DownloadReuse& reuse) {
  const ManifestFile& file = manifest_.files[entry];
  const DownloadProgress progress = [&](uint64_t bytes) { reportWorkerBytes(worker, bytes); };
  if (!servers_.mirrors())
    return downloadFile(settings_, file, temp, cancel_, progress, kept, servers_.downloadServer(), reuse);
  // tries lives as long as the caller's retry loop. The choice of server and the note on its
  // outcome both work on it, so what one attempt learned is there for the next.
  const BlobServer server = servers_.choose(tries);
  KeptConnection* link = servers_.connection(worker, server, kept);
  uint64_t fetched = 0;
  // A copy, since the caller's reuse is const and the pace watch depends on the server chosen for
  // this attempt.
  DownloadReuse watched = reuse;
  watched.moved = servers_.paceWatch(server);
  const TransferResult result = downloadFileFrom(server, file, temp, cancel_, progress, link, &fetched, watched);
  servers_.noteAttempt(server, result, fetched, file.path, tries, isStandardFile(entry));
  return result;
}

// Copies a verified temporary file into the packs and deletes it. The handle of a download
// that just wrote and hashed the file (downloaded) is taken as checked: its bytes are the
// ones hashed, and no writer could open the file since. Any other file has its size and
// digest checked once more, which reads it whole, so before packLock is taken: the workers
// hash in parallel and only the copy is serialised.
TransferResult DownloadScheduler::packFile(const ManifestFile& file, const std::wstring& temp,
                                          UniqueHandle* downloaded) {
  UniqueHandle checked;
  std::string error;
  // Separates bad content from local trouble: a wrong digest becomes Unusable, while other
  // failures of the check become LocalError.
  bool digestWrong = false;
  if (downloaded && *downloaded)
    checked = std::move(*downloaded);
  else if (!checkPackSource(file, file.size, temp, cancel_, checked, error, &digestWrong))
    return transferFailed(digestWrong ? TransferOutcome::Unusable : TransferOutcome::LocalError, error);
  bool packed;
  {
    Locked hold(packLock_);
    packed = packCheckedSource(packStore_, file.path, file, file.size, checked.get(), cancel_, error);
  }
  // Closed before the delete by name, which an open handle could block or delay. When packing
  // failed, the temporary file is left where it is.
  checked.reset();
  if (!packed) return transferFailed(TransferOutcome::LocalError, error);
  DeleteFileW(temp.c_str());
  return TransferResult();
}

PhaseResult DownloadScheduler::runDownloads(UpdateResult& flags) {
  // Never more threads than work units: 5 units start 5 threads. An empty list gives 0 threads,
  // but workers_ is still 1, so what is sized by it is not empty.
  const int threads = static_cast<int>(std::min<uint32_t>(workUnits_, kMaxWorkers));
  workers_ = static_cast<uint32_t>(std::max(threads, 1));
  smallEndWorkers_ = smallEndWorkers(jobs_.size(), workers_);
  logPrintf("downloading with %d parallel connections, %s (%u files, %u distinct)", threads,
            settings_.keepAlive ? "kept open between files" : "a new one for every file (KeepAlive=0)",
            fileCount_, static_cast<unsigned>(jobs_.size()));
  if (servers_.downloadServer())
    logPrintf("files come only from the download server http://%s:%d/ (p794)",
              narrow(resolveDownloadServer(settings_, cancel_)).c_str(), settings_.dlPort);
  servers_.startPass(workers_);
  if (settings_.segments < 2)
    logPrintf("every file is fetched in one piece (Segments=1)");
  else
    logPrintf("files of %u MiB and more are fetched in up to %d parts at once (Segments=%d)", 4u,
              settings_.segments, settings_.segments);

  // The outer vector gets its full length before the threads start and is not resized while they
  // run, so each worker can use its own slot without a lock. planBundles also comes first, because
  // the workers read bundles_ unlocked.
  transferBuffers_.assign(workers_, std::vector<char>());
  planBundles();
  const uint32_t connectionsBefore = connectionCounters[0].load();
  const long fetchesBefore = downloadServerFetches.load(), failuresBefore = downloadServerFailures.load();

  runWorkers(threads, [this](int index) { worker(index); });
  if (bundles_) bundles_->logSummary();

  if (settings_.keepAlive)
    logPrintf("these downloads opened %u connections to the %s", connectionCounters[0].load() - connectionsBefore,
              servers_.mirrors()          ? "mirrors and the patch server"
              : servers_.downloadServer() ? "download server"
                                          : "patch server");
  if (servers_.downloadServer())
    logPrintf("download server: %ld files / parts from it, %ld attempts failed there and were made again%s",
              downloadServerFetches.load() - fetchesBefore, downloadServerFailures.load() - failuresBefore, "");
  if (book_.filesInParts() != 0)
    logPrintf("%u files were fetched in parts, %u of them again in one piece", book_.filesInParts(),
              book_.partFallbacks());

  // Set before the failure and cancel checks, so that skin images or a screen list already put in
  // place are reported even when the pass ends early.
  if (skinImagesUpdated_) flags.skinImagesUpdated = true;
  if (screenListUpdated_) flags.screenListUpdated = true;
  // A recorded failure outranks a cancel: with both, the run reports Failed. std::nullopt means
  // that the pass went through and the caller may go on.
  if (failed_) {
    logPrintf("FAILED %s: %s", failedPath_.c_str(), failure_.text.c_str());
    sink_.failed(UpdateStatus::Failed, static_cast<int32_t>(failedNumber_), static_cast<int32_t>(fileCount_),
                 Failure{failure_.trouble, failedPath_ + ": " + failure_.text});
    return RunResult::Failed;
  }
  if (isSignalled(cancel_)) return RunResult::Cancelled;
  return std::nullopt;
}

// The loop of one worker thread, ending when there is nothing left to take or wait for, on a
// failure or on a cancel. With KeepAlive off kept stays null, and null is what the fetches are
// given.
void DownloadScheduler::worker(int index) {
  // One kept connection per worker, to the one server this pass uses (slot i for the
  // patch server, i + 24 for the download server).
  std::unique_ptr<KeptConnection> kept;
  if (settings_.keepAlive)
    kept.reset(new KeptConnection(static_cast<unsigned>(servers_.downloadServer() ? index + kMaxWorkers : index)));
  for (;;) {
    bool stop = false;
    // True means that this round went to a bundle run, and stop then says whether the worker must
    // end. Only on false does the worker turn to the book.
    if (fetchBundleRun(index, kept.get(), stop)) {
      if (stop) break;
      continue;
    }
    SegmentBook::Next next;
    bool awaitParts = false;
    {
      Locked hold(lock_);
      if (failed_) break;
      // The first smallEndWorkers_ workers pass true: with 2 of them, workers 0 and 1 do and
      // worker 2 onwards does not.
      next = book_.takeNext(static_cast<uint32_t>(index) < smallEndWorkers_);
      // The book does not know of bundles and hands out their jobs too. Such a job is dropped
      // here, as its run fetches it, and before the count below goes up, which would otherwise
      // never come down again.
      if (next.kind == SegmentBook::Next::Kind::Job && bundles_ && bundles_->holds(next.job)) continue;
      // Raised under the same lock that took the job. Otherwise another worker could find the book
      // empty and the count at 0, and leave just before this job is split into parts it could have
      // fetched.
      if (next.kind == SegmentBook::Next::Kind::Job) ++jobsBeingSetUp_;
      // A job another worker is setting up may yet go in parts: wait for them.
      awaitParts = next.kind == SegmentBook::Next::Kind::Nothing && jobsBeingSetUp_ > 0;
    }
    if (awaitParts) {
      // Looks again after 20 ms: by then the job may have been split, so that there are parts to
      // take, or the count may have dropped to 0, which lets this worker leave. A cancel ends the
      // wait.
      if (waitOrSleep(cancel_, 20)) break;
      continue;
    }
    if (next.kind == SegmentBook::Next::Kind::Nothing || isSignalled(cancel_)) break;
    std::shared_ptr<SplitJob> split = next.split;
    uint32_t part = next.part;
    const DownloadJob* job = nullptr;
    if (next.kind == SegmentBook::Next::Kind::Job) {
      job = &jobs_[next.job];
      // Setting up runs without lock_, so other workers carry on meanwhile. A delta is tried
      // first, then a split into parts; when both give null, the job's files are fetched whole.
      split = deltaJob(*job);
      if (!split) split = splitJob(*job);
      {
        Locked hold(lock_);
        // Lowered whether or not the job was split, since waiting workers leave only once it
        // reaches 0.
        --jobsBeingSetUp_;
      }
      // The worker that split the job starts on part 0 itself, by the same path as a part taken
      // from the book.
      if (split) {
        job = nullptr;
        part = 0;
      }
    }
    if (split) {
      if (!fetchPart(index, split, part, kept.get())) break;
      continue;
    }
    // The first entry leads and the rest are followers with the same content, so the order
    // matters: once the leader is packed, packed followers can share it without a download. Number
    // 0 has each entry announced under its own number.
    for (size_t k = 0; k < job->entries.size() && !stop; ++k)
      stop = !fetchWholeFile(index, job->entries[k], kept.get(), 0, k > 0);
    if (stop) break;
  }
  // Every way out of the loop leads here, failure and cancel included.
  servers_.workerDone(index);
}

// Grown on the worker's first use and then kept for the pass, so later files need no new
// allocation. The index must be the calling worker's own, as no lock guards the slot.
std::vector<char>& DownloadScheduler::transferBuffer(int worker) {
  std::vector<char>& buffer = transferBuffers_[static_cast<size_t>(worker)];
  if (buffer.size() < kTransferBufferBytes) buffer.resize(kTransferBufferBytes);
  return buffer;
}

bool DownloadScheduler::lockedFailed() {
  Locked hold(lock_);
  return failed_;
}

// Keeps the first failure and ignores later ones, so the report names the file that stopped the
// pass. It returns false in both cases, which lets callers return its result directly to stop
// their worker.
bool DownloadScheduler::recordFailure(uint32_t number, const std::string& path, const Failure& failure) {
  Locked hold(lock_);
  if (!failed_) {
    failed_ = true;
    failedNumber_ = number;
    failedPath_ = path;
    failure_ = failure;
  }
  return false;
}

// Numbers follow the order in which files are started, not their place in the list. Number and
// status share one lock, so the sink sees the numbers rising.
uint32_t DownloadScheduler::announceFile(const ManifestFile& file) {
  Locked hold(lock_);
  const uint32_t number = ++numberCounter_;
  sink_.status(UpdateStatus::Downloading, static_cast<int32_t>(number), static_cast<int32_t>(fileCount_), file.path);
  return number;
}

// A packed follower needs no bytes of its own when its leader's content is in the packs.
bool DownloadScheduler::shareFollower(int worker, size_t entry, uint32_t number) {
  const ManifestFile& file = manifest_.files[entry];
  bool shared;
  {
    // Released before finishFile, which takes lock_ and, when a save is due, packLock_ again.
    Locked hold(packLock_);
    shared = shareExistingContent(packStore_, file.path, file, file.size);
  }
  if (!shared) return false;
  logPrintf("download %d/%d %s: same content as a packed file, shared", static_cast<int>(number),
            static_cast<int>(fileCount_), file.path.c_str());
  finishFile(worker, entry, true, 0);
  return true;
}

// One attempt at a whole file: fetched into its temporary file, then packed or put in place.
TransferResult DownloadScheduler::fetchOnce(int worker, size_t entry, bool packed, KeptConnection* kept,
                                            MirrorTries& tries) {
  const ManifestFile& file = manifest_.files[entry];
  const std::wstring finalPath = baseDirPathAscii(file.path);
  // Packed content is not written to finalPath, so it needs no folder there.
  if (!packed && !ensureParentDir(finalPath)) return createDirectoryFailure();
  const std::wstring temp = downloadTempPath(file, packed);
  UniqueHandle open;  // the finished file, renamed or packed without opening it again
  DownloadReuse reuse;
  reuse.proven = &provenFolders_;
  reuse.open = &open;
  reuse.packing = packed;
  reuse.buffer = &transferBuffer(worker);
  TransferResult result = fetchBlob(worker, entry, temp, kept, tries, reuse);
  if (!result.done()) {
    // Final results are left out, because the log line promises another try.
    if (servers_.downloadServer() && !result.final()) {
      ++downloadServerFailures;
      logPrintf("download server: %s failed (%s), trying it again", file.path.c_str(), result.text.c_str());
    }
    return result;
  }
  // Counts the transfer alone: a file that arrives but then cannot be packed or placed still
  // counts as fetched.
  if (servers_.downloadServer()) ++downloadServerFetches;
  if (packed) return packFile(file, temp, &open);
  bool keptLocal = false;
  result = placeDownload(temp, finalPath, file.keepLocal, keptLocal, &open);
  if (keptLocal) logPrintf("%s appeared meanwhile; kept the local copy ('k')", file.path.c_str());
  return result;
}

// Takes one entry from its announcement to its place, retries included. True lets the worker go
// on, which also covers a missing standard file and a graphics ini left as it was; false stops it.
// A number other than 0 was announced before and is used again.
bool DownloadScheduler::fetchWholeFile(int worker, size_t entry, KeptConnection* kept, uint32_t number,
                                       bool follower) {
  const ManifestFile& file = manifest_.files[entry];
  if (number == 0) number = announceFile(file);
  const bool packed = isPacked(file);
  // Loose followers are fetched on their own.
  if (packed && follower && shareFollower(worker, entry, number)) return true;
  logPrintf("download %d/%d %s (%llu bytes, %s%s)", static_cast<int>(number), static_cast<int>(fileCount_),
            file.path.c_str(), static_cast<unsigned long long>(file.size), file.flags.c_str(),
            packed ? ", packed" : "");
  const std::wstring finalPath = baseDirPathAscii(file.path);
  std::string error;
  // Done before the first attempt and only for loose files, since packed ones do not write to this
  // path.
  if (!packed && !refuseLinks(file.path, {finalPath}, error, &provenFolders_))
    return recordFailure(number, file.path, Failure{Trouble::LocalDisk, error});

  TransferResult last;
  MirrorTries tries;
  bool missing = false, busyLogged = false;
  const RetryEnd end = retryUntilDone(
      {cancel_, worker},
      [&] {
        // Cleared for each attempt, because one that fails before a server is chosen, for instance
        // while creating the folder, would otherwise keep the answer of the attempt before.
        tries.lastOnMirror = false;
        last = fetchOnce(worker, entry, packed, kept, tries);
        if (last.done()) return Verdict::Done;
        // Takes the failed attempt's bytes out of the progress shown; the next attempt reports its
        // own.
        reportWorkerBytes(worker, 0);
        // A mirror's 404 proves nothing: only the patch server's says the file is not there.
        missing = last.answered(404) && !tries.lastOnMirror && isStandardFile(entry);
        return missing ? Verdict::Final : servers_.verdict(last, tries);
      },
      [&](int retry) {
        logPrintf("retry %d/%d for %s after: %s", retry, kMaxRetries, file.path.c_str(), last.text.c_str());
        reportRetry(retry, last);
      },
      [&] {
        // However often the server answers busy, the log gets one line per file.
        if (!busyLogged) logPrintf("patch server busy (503) for %s, waiting", file.path.c_str());
        busyLogged = true;
      });
  switch (end) {
    case RetryEnd::Done: finishFile(worker, entry, packed, 0); return true;
    case RetryEnd::Cancelled: return false;
    case RetryEnd::Final:
      if (missing) return noteMissingStandardFile(entry, last);
      return recordFailure(number, file.path, failureOf(last));
    case RetryEnd::GaveUp:
    case RetryEnd::StillBusy: break;
  }
  // Reached only when the tries ran out or the server stayed busy; a final result has returned
  // above. The file counts as done so that the totals still add up, and being keep-local it gets
  // no hash cache entry.
  if (file.keepLocal && isGraphicsIniPath(finalPath) && isMarkedGraphicsIniEntry(file.key)) {
    DeleteFileW(downloadTempPath(file, packed).c_str());
    logPrintf("p955 (ini): %s could not be downloaded (%s): the local file stays as it is, the mark "
              "stays, the next update tries again",
              file.path.c_str(), last.text.c_str());
    finishFile(worker, entry, false, 0);
    return true;
  }
  return recordFailure(number, file.path, failureOf(last));
}

// The pass goes on without the file. It is not handed to finishFile, so it does not count as done;
// its index is collected in missingStandardFiles instead, under lock_ because several workers may
// add to it.
bool DownloadScheduler::noteMissingStandardFile(size_t entry, const TransferResult& last) {
  const ManifestFile& file = manifest_.files[entry];
  DeleteFileW(downloadTempPath(file, isPacked(file)).c_str());
  logPrintf("p906: %s: the standard file is not on the server (%s)", file.path.c_str(), last.text.c_str());
  Locked hold(lock_);
  missingStandardFiles.push_back(entry);
  return true;
}

void DownloadScheduler::finishFile(int worker, size_t entry, bool packed, uint64_t alreadyCounted) {
  const ManifestFile& file = manifest_.files[entry];
  HashCacheEntry cacheEntry;
  bool haveEntry = false;
  // Only loose files that must match the manifest are cached: a keep-local file may hold the
  // user's own content, for which the manifest's digest would be wrong. Size and time are read
  // from the file in place, so this must come after placing. If they cannot be read, the file is
  // still counted, just not cached.
  if (!packed && !file.keepLocal) {
    uint64_t size = 0, time = 0;
    if (getFileInfo(baseDirPathAscii(file.path), &size, &time)) {
      cacheEntry.size = size;
      cacheEntry.lastWriteTime = time;
      cacheEntry.sha256 = file.sha256;
      cacheEntry.path = file.path;
      haveEntry = true;
    }
  }
  bool saveDue = false;
  {
    Locked hold(lock_);
    if (haveEntry) newCache_[file.key] = cacheEntry;
    // Any skin folder or the background override: the window reloads its skin.
    if (startsWith(file.key, "image/autopatch/")) skinImagesUpdated_ = true;
    if (file.key == "printscreenlist.txt") screenListUpdated_ = true;
    book_.fileDone(file.size, alreadyCounted, static_cast<size_t>(worker));
    sink_.filesDone(static_cast<int32_t>(++filesDone_), static_cast<int32_t>(fileCount_));
    const uint64_t now = GetTickCount64();
    // The time is set under the lock, so one worker alone does each save. With the last save at
    // 100000, a file finished at 130000 does not start one, but one at 130001 does.
    if (periodicCacheSave && now - lastCacheSave_ > 30000) {
      lastCacheSave_ = now;
      saveDue = true;
    }
    reportProgressLocked();
  }
  if (!saveDue) return;
  // Made a piece at a time under the lock, not copied: the workers go on meanwhile.
  saveHashCache(newCache_, &lock_);
  // What was packed so far survives an interruption as well as the cache does.
  if (packsInUse_) {
    Locked hold(packLock_);
    packStore_.saveIndex();
  }
}

// bytes replaces the worker's earlier figure and is not added to it, which is how a failed attempt
// can be set back to 0.
void DownloadScheduler::reportWorkerBytes(int worker, uint64_t bytes) {
  Locked hold(lock_);
  book_.setWorkerBytes(static_cast<size_t>(worker), bytes);
  reportProgressLocked();
}

void DownloadScheduler::reportRetry(int retry, const TransferResult& cause) {
  Locked hold(lock_);
  // Retries are turned into attempts by counting the first try: retry 1 is shown as attempt 2 of
  // kMaxRetries + 1.
  sink_.retrying(retry + 1, kMaxRetries + 1, retryDelay(retry), cause.text, troubleOf(cause));
}

// The caller must hold lock_, so that both figures belong together and reports reach the sink in
// order.
void DownloadScheduler::reportProgressLocked() {
  sink_.progress(ProgressKind::Download, book_.doneBytes(), book_.totalBytes());
}
