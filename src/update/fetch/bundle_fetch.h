// The small files of a download pass fetched through bundles: the release's bundle map
// ("/bundlemap/<version>") says which bundle holds each small blob, the pass asks for byte
// ranges of the bundles covering runs of the blobs it needs, and each blob's bytes go into
// its file's temporary file as they arrive, hashed on the way. A file whose bytes do not
// match its SHA-256, or whose bundle cannot be had, is fetched one by one as without
// bundles. Owned by the download pass; its runs are taken by the pass's workers.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/links.h"
#include "base/settings.h"
#include "formats/bundle_map.h"
#include "formats/download_plan.h"
#include "formats/manifest.h"
#include "update/transfer/http.h"
#include "update/transfer/range_transport.h"
#include "update/transfer/transfer_result.h"

// A pass uses bundles only when it needs at least this many of their files: below it the
// map's request costs about what it spares.
constexpr size_t kBundleMinFiles = 64;

// What the download pass lends its bundle fetch; each is called on the worker's thread.
struct BundleHooks {
  // The server the next attempt goes to, none of the mirrors in avoid when another is left.
  std::function<BlobServer(const std::vector<int>& avoid)> server;
  // The worker's kept connection to that server (null for none).
  std::function<KeptConnection*(int worker, const BlobServer& server)> connection;
  // The attempt on that server (what: the bundle, for the log) ended with this result,
  // having moved these bytes. True when it failed on a mirror, which then joins avoid.
  std::function<bool(const BlobServer& server, const TransferResult& result, uint64_t bytes, const std::string& what,
                     std::vector<int>& avoid)>
      ended;
  // Whether the entry goes into the packs.
  std::function<bool(size_t entry)> packed;
  // Before the entry's temporary file is made: its folders made and checked for links.
  std::function<TransferResult(size_t entry)> prepare;
  // The folders found free of links this pass (see linkOnPath).
  ProvenFolders* proven = nullptr;
  // The entry's content checked and in its temporary file (open: its handle): put in place
  // and counted. False: the pass failed (recorded).
  std::function<bool(int worker, size_t entry, UniqueHandle& open)> place;
  // The entry fetched on its own ("/blob/<digest>"), as the pass does without bundles.
  // False stops the worker.
  std::function<bool(int worker, size_t entry, bool follower, KeptConnection* kept)> alone;
  // The bytes the worker holds of the file it is splitting now.
  std::function<void(int worker, uint64_t bytes)> progress;
  // The pass failed or was cancelled: stop.
  std::function<bool()> stopped;
};

class BundlePass {
 public:
  // The bundles of the pass's jobs (largest first, as the pass has them): null when fewer
  // than kBundleMinFiles of them could come from bundles, or when the map cannot be had
  // or is refused (one line says why).
  static std::unique_ptr<BundlePass> plan(const LauncherSettings& settings, const PatchManifest& manifest,
                                          const std::vector<DownloadJob>& jobs, HANDLE cancel, BundleHooks hooks);
  // Whether the job comes through a bundle: the pass leaves it to the runs.
  bool holds(size_t job) const { return job < held_.size() && held_[job]; }
  // The next run not yet taken; false when all are. Any thread.
  bool take(size_t& run);
  // Fetches the run and places its files; the files it could not place go one by one.
  // False stops the worker (cancelled, or the pass failed).
  bool fetch(int worker, size_t run, KeptConnection* kept, std::vector<char>& buffer);
  // One line: what came from bundles and what went one by one.
  void logSummary() const;

 private:
  struct Splitter;
  struct BlobSpan {
    uint64_t offset;  // in its bundle
    uint32_t size;
  };
  BundlePass(const PatchManifest& manifest, HANDLE cancel, BundleHooks hooks)
      : manifest_(manifest), cancel_(cancel), hooks_(std::move(hooks)) {}
  TransferResult attempt(int worker, size_t run, Splitter& splitter, uint64_t& received,
                         std::vector<int>& avoid, KeptConnection* kept, std::vector<char>& buffer);
  bool fetchAlone(int worker, const std::vector<size_t>& jobs, KeptConnection* kept);

  const PatchManifest& manifest_;
  HANDLE cancel_;
  BundleHooks hooks_;
  BundleMap map_;  // its bundles; its blobs are freed once the runs are planned
  std::vector<BlobSpan> spans_;  // the runs' blobs
  const std::vector<DownloadJob>* jobs_ = nullptr;  // the pass's
  std::vector<bool> held_;          // by job
  std::vector<BundleRun> runs_;
  std::vector<std::vector<size_t>> runJobs_;  // by run: the job of each of its blobs
  std::unique_ptr<std::atomic<bool>[]> deadBundles_;  // by bundle: cannot be had this pass
  std::atomic<size_t> nextRun_{0};
  std::atomic<uint32_t> placed_{0}, alone_{0}, ranges_{0};
  std::atomic<uint64_t> rangeBytes_{0};
};
