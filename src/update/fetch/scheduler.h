// One download pass: the entries to fetch grouped by content, largest first, fetched by up
// to 24 transfer threads (whole or in byte ranges; a third of them start with the smallest
// files, so that round trips overlap the large transfers), put in place and recorded in the new
// hash cache or the packs. Owned by the update run. Which server each transfer asks is
// BlobServers' (blob_servers.h), the threads runWorkers' (worker_pool.h), the pure
// bookkeeping of parts SegmentBook's, the delta set-up and its record planDelta's and
// delta_state's.
//
// Locks, three, in this order only:
//   controlLock_  one control file write at a time; taken before lock_, never inside it.
//   lock_         what the workers share: the book, the counters, the first failure, and
//                 every call into the sink while the workers run (so calls never overlap).
//                 No file is created, deleted or saved under it.
//   packLock_     every call into the pack store; taken with neither of the others held,
//                 and neither is taken while it is held.
#pragma once
#include <windows.h>

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/settings.h"
#include "packs/pack_store.h"
#include "formats/download_plan.h"
#include "formats/segment_book.h"
#include "formats/hash_cache.h"
#include "update/transfer/download.h"
#include "update/transfer/http.h"
#include "update/transfer/mirror_set.h"
#include "update/transfer/range_transport.h"
#include "update/transfer/retry.h"
#include "update/transfer/transfer_result.h"
#include "formats/manifest.h"
#include "update/report/update_result.h"
#include "update/report/update_sink.h"
#include "update/delta/delta_source.h"
#include "update/fetch/blob_servers.h"
#include "update/delta/delta_state.h"
#include "formats/delta_plan.h"
#include "formats/part_state.h"

class BundlePass;

constexpr int kMaxWorkers = 24;
// A part's bytes are recorded in the control file at least every 8 MiB and every 2 s.
constexpr uint64_t kPartSaveBytes = 8388608;
constexpr uint64_t kPartSaveMs = 2000;

class DownloadScheduler {
 public:
  DownloadScheduler(const LauncherSettings& settings, const PatchManifest& manifest,
                    const std::vector<size_t>& list, bool packsInUse, HANDLE cancel, IUpdateSink& sink,
                    PackStore& packStore, HashCache& newCache, uint64_t totalBytes);
  ~DownloadScheduler();
  DownloadScheduler(const DownloadScheduler&) = delete;
  DownloadScheduler& operator=(const DownloadScheduler&) = delete;

  // Nothing when all was fetched, else Failed or Cancelled. Sets the result's flags this
  // pass raised.
  PhaseResult runDownloads(UpdateResult& flags);
  // The pass's bytes to fetch: the list's, less what older content held.
  uint64_t bytesToFetch() const { return book_.totalBytes(); }

  bool periodicCacheSave = true;
  // Standard-resource files whose absence on the server is not an error; they are listed
  // in missingStandardFiles instead.
  const std::set<size_t>* standardFiles = nullptr;
  std::vector<size_t> missingStandardFiles;
  // The blobs come from these mirrors (the patch server standing in), not from DlHost.
  void useMirrors(MirrorSet* mirrors);

 private:
  void worker(int index);
  bool fetchWholeFile(int worker, size_t entry, KeptConnection* kept, uint32_t number, bool follower);
  uint32_t announceFile(const ManifestFile& file);
  bool shareFollower(int worker, size_t entry, uint32_t number);
  TransferResult fetchOnce(int worker, size_t entry, bool packed, KeptConnection* kept, MirrorTries& tries);
  TransferResult fetchBlob(int worker, size_t entry, const std::wstring& temp, KeptConnection* kept,
                           MirrorTries& tries, const DownloadReuse& reuse);
  bool isStandardFile(size_t entry) const;
  bool noteMissingStandardFile(size_t entry, const TransferResult& last);
  void finishFile(int worker, size_t entry, bool packed, uint64_t alreadyCounted);
  bool isPacked(const ManifestFile& file) const;
  // The file into the packs (the temporary file deleted): Unusable when its digest is wrong,
  // LocalError when another step fails.
  TransferResult packFile(const ManifestFile& file, const std::wstring& temp, UniqueHandle* downloaded = nullptr);
  void reportWorkerBytes(int worker, uint64_t bytes);
  void reportRetry(int retry, const TransferResult& cause);  // the sink hears of the next attempt
  void reportProgressLocked();
  // The pass's first failure, which it ends with; false.
  bool recordFailure(uint32_t number, const std::string& path, const Failure& failure);
  std::shared_ptr<SplitJob> splitJob(const DownloadJob& job);
  std::shared_ptr<SplitJob> deltaJob(const DownloadJob& job);
  std::vector<OldContent> olderContent(const ManifestFile& file, bool packed);
  std::shared_ptr<SplitJob> addDeltaSplit(size_t entry, const std::wstring& temp, const std::wstring& control,
                                          const DeltaLayout& layout, bool resumed);
  bool fetchPart(int worker, const std::shared_ptr<SplitJob>& job, uint32_t part, KeptConnection* kept);
  TransferResult fetchPartBytes(int worker, const std::shared_ptr<SplitJob>& job, uint32_t part, HANDLE temp,
                                KeptConnection* kept, const std::vector<int>& avoid = {});
  TransferResult rangeGet(const std::shared_ptr<SplitJob>& job, uint32_t part, HANDLE temp, uint64_t& received,
                          int worker, KeptConnection* kept, MirrorTries& tries);
  bool partProgress(int worker, SplitJob& job, uint32_t part, uint64_t received);
  void saveParts(const std::shared_ptr<SplitJob>& job, HANDLE temp);
  bool finishSplitJob(int worker, const std::shared_ptr<SplitJob>& job, KeptConnection* kept);
  enum class Refetch { None, Done, Failed };  // none to fetch, fetched, one could not be had
  Refetch refetchUnproven(int worker, const std::shared_ptr<SplitJob>& job, KeptConnection* kept);
  bool findWrongParts(int worker, const std::shared_ptr<SplitJob>& job, KeptConnection* kept);
  bool stopRequested(const SplitJob* job);
  bool lockedFailed();
  // Small files through bundles (scheduler_bundles.cpp): the pass's runs, each worker's
  // first choice; true when the worker took one (stop: it ends).
  void planBundles();
  bool placeBundled(int worker, size_t entry, UniqueHandle& open);
  bool fetchBundleRun(int worker, KeptConnection* kept, bool& stop);
  std::unique_ptr<BundlePass> bundles_;

  const LauncherSettings& settings_;
  const PatchManifest& manifest_;
  bool packsInUse_;
  HANDLE cancel_;
  IUpdateSink& sink_;
  PackStore& packStore_;
  HashCache& newCache_;
  uint64_t totalBytes_;
  uint32_t fileCount_;
  std::vector<DownloadJob> jobs_;
  BlobServers servers_;  // which server each transfer asks
  uint32_t workUnits_ = 0;
  uint32_t workers_ = 0;         // threads of this pass
  uint32_t smallEndWorkers_ = 0;  // workers 0 .. this-1 start at the small end of the list
  // Each worker's read buffer, kept for all its files and parts.
  std::vector<std::vector<char>> transferBuffers_;
  std::vector<char>& transferBuffer(int worker);

  CriticalSection lock_;
  CriticalSection packLock_;
  CriticalSection controlLock_;
  // The folders of one-piece downloads found free of links, each looked at once a pass.
  ProvenFolders provenFolders_;
  SegmentBook book_;  // under lock_
  uint32_t jobsBeingSetUp_ = 0;  // under lock_: jobs taken whose parts are not in the book yet
  uint32_t numberCounter_ = 0;
  uint32_t filesDone_ = 0;  // under lock_
  bool failed_ = false;
  uint32_t failedNumber_ = 0;
  std::string failedPath_;
  Failure failure_;
  bool skinImagesUpdated_ = false;
  bool screenListUpdated_ = false;
  uint64_t lastCacheSave_;
};

// Moves a finished temporary file to its final path. keepLocal never replaces an existing
// file (kept is set), except the game's graphics INI, which is merged. open, when it holds
// the temporary file's handle (with delete access), is used for a plain replace and is
// closed in any case.
bool placeDownloadedFile(const std::wstring& tempPath, const std::wstring& finalPath, bool keepLocal,
                         bool& kept, std::string& error, UniqueHandle* open = nullptr);
// placeDownloadedFile as the last step of a transfer: LocalError with its text when it fails.
TransferResult placeDownload(const std::wstring& tempPath, const std::wstring& finalPath, bool keepLocal,
                             bool& kept, UniqueHandle* open = nullptr);
// One attempt at a loose file outside a download pass: its folder made, the file fetched
// into temp (from the download server when DlHost is set, no kept connection) and put at
// finalPath over what is there.
TransferResult fetchLooseFile(const LauncherSettings& settings, const ManifestFile& entry, const std::wstring& temp,
                              const std::wstring& finalPath, HANDLE cancel, const DownloadProgress& progress);
// ensureParentDir's failure (the system's last error) as a transfer's result.
TransferResult createDirectoryFailure();

// A file in parts: its part file ("<file>.kvpart" loose, named by digest beside the packs)
// and the control file beside it (".kvctl" for its last extension), read when it parses.
std::wstring partsTempPath(const ManifestFile& file, bool packed);
std::wstring partsControlPath(const std::wstring& temp);

// Process-wide counters of the download server (files or parts fetched there, attempts
// that failed there).
extern std::atomic<long> downloadServerFetches;
extern std::atomic<long> downloadServerFailures;
