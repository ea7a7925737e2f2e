// The download pass's side of the bundles: what it lends the bundle fetch (its servers,
// kept connections, temporary files, placing and counting of files, the one-by-one fetch).
#include "base/files.h"
#include "base/log.h"
#include "update/fetch/bundle_fetch.h"
#include "update/fetch/scheduler.h"

// Lends the bundle fetch this pass's own means as callbacks, then lets it plan runs over jobs_,
// which must be filled by then. Workers enter through fetchBundleRun; a file that came in a bundle
// returns through placeBundled, one to be fetched singly through fetchWholeFile.
void DownloadScheduler::planBundles() {
  BundleHooks hooks;
  hooks.server = [this](const std::vector<int>& avoid) {
    // choose() wants a MirrorTries, while the bundle side keeps just the list of mirrors to avoid,
    // so a fresh one is filled for each call.
    MirrorTries tries;
    tries.failed = avoid;
    return servers_.choose(tries);
  };
  hooks.connection = [this](int worker, const BlobServer& server) {
    return servers_.connection(worker, server, nullptr);
  };
  hooks.ended = [this](const BlobServer& server, const TransferResult& result, uint64_t bytes,
                       const std::string& what, std::vector<int>& avoid) {
    if (!servers_.mirrors()) return false;
    MirrorTries tries;
    tries.failed = avoid;
    // A mirror without the bundle (404) is not blamed: it may serve only the blobs.
    servers_.noteAttempt(server, result, bytes, what, tries, true);
    // Handed back so that the next choice of server knows what this attempt changed.
    avoid = tries.failed;
    return tries.lastOnMirror;
  };
  hooks.packed = [this](size_t entry) { return isPacked(manifest_.files[entry]); };
  hooks.prepare = [this](size_t entry) {
    const ManifestFile& file = manifest_.files[entry];
    // Packed content goes through packFile, not to the file's own path, so it needs no folder or
    // link check; an empty result counts as done.
    if (isPacked(file)) return TransferResult();
    const std::wstring finalPath = baseDirPathAscii(file.path);
    // createDirectoryFailure reads the system's last error, so nothing may come between the two
    // calls.
    if (!ensureParentDir(finalPath)) return createDirectoryFailure();
    std::string error;
    if (!refuseLinks(file.path, {finalPath}, error, &provenFolders_))
      return transferFailed(TransferOutcome::Link, error);
    return TransferResult();
  };
  hooks.proven = &provenFolders_;
  hooks.place = [this](int worker, size_t entry, UniqueHandle& open) { return placeBundled(worker, entry, open); };
  hooks.alone = [this](int worker, size_t entry, bool follower, KeptConnection* kept) {
    return fetchWholeFile(worker, entry, kept, 0, follower);
  };
  hooks.progress = [this](int worker, uint64_t bytes) { reportWorkerBytes(worker, bytes); };
  hooks.stopped = [this] { return isSignalled(cancel_) || lockedFailed(); };
  bundles_ = BundlePass::plan(settings_, manifest_, jobs_, cancel_, std::move(hooks));
}

// A file whose bytes came in a bundle and checked out: counted, put in place, recorded.
bool DownloadScheduler::placeBundled(int worker, size_t entry, UniqueHandle& open) {
  const ManifestFile& file = manifest_.files[entry];
  const uint32_t number = announceFile(file);
  const bool packed = isPacked(file);
  logPrintf("download %d/%d %s (%llu bytes, %s%s, from a bundle)", static_cast<int>(number),
            static_cast<int>(fileCount_), file.path.c_str(), static_cast<unsigned long long>(file.size),
            file.flags.c_str(), packed ? ", packed" : "");
  const std::wstring temp = downloadTempPath(file, packed);
  if (packed) {
    const TransferResult packing = packFile(file, temp, &open);
    if (!packing.done()) return recordFailure(number, file.path, failureOf(packing));
  } else {
    bool keptLocal = false;
    // keptLocal is not looked at: a keepLocal file left as it was still counts as finished.
    const TransferResult placed = placeDownload(temp, baseDirPathAscii(file.path), file.keepLocal, keptLocal, &open);
    if (!placed.done()) return recordFailure(number, file.path, failureOf(placed));
  }
  // Nothing of this file was counted before, whereas a file in parts passes its bytesDone.
  finishFile(worker, entry, packed, 0);
  return true;
}

// True says that a run was taken, not that it succeeded; stop is written only then.
bool DownloadScheduler::fetchBundleRun(int worker, KeptConnection* kept, bool& stop) {
  size_t run = 0;
  if (!bundles_ || !bundles_->take(run)) return false;
  stop = !bundles_->fetch(worker, run, kept, transferBuffer(worker));
  return true;
}
