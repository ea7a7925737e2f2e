// Verification: comparing every manifest entry with the loose files and the packs, and
// hashing only what changed since the last run. Update run's thread only.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/handles.h"
#include "base/hash_pool.h"
#include "packs/pack_store.h"
#include "formats/hash_cache.h"
#include "formats/manifest.h"
#include "update/report/update_sink.h"

// Ini/KVLauncher.cache. A missing or unreadable file gives an empty cache, silently.
void loadHashCache(HashCache& cache);
// Creates the Ini folder if needed and replaces the file atomically. A failure is logged
// and returned; callers carry on.
// guard, when given, is held while each piece of the text is made: the cache may gain
// entries between pieces (a download pass's workers add them), as after a snapshot.
bool saveHashCache(const HashCache& cache, CriticalSection* guard = nullptr);

// loadHashCache on a thread of its own, from the start of a run while the manifest comes;
// take() gives what it read, or reads again should the cache have been saved meanwhile.
class EarlyCacheLoad {
 public:
  EarlyCacheLoad();
  ~EarlyCacheLoad();
  EarlyCacheLoad(const EarlyCacheLoad&) = delete;
  EarlyCacheLoad& operator=(const EarlyCacheLoad&) = delete;
  void take(HashCache& cache);

 private:
  HashCache cache_;
  unsigned savesBefore_;
  std::thread thread_;
};

// A manifest file as it stands on disk, from one attribute query.
struct LooseFile {
  bool exists = false;
  uint64_t size = 0;
  uint64_t lastWriteTime = 0;
};

// Every file of the manifest asked about on a few threads of its own while the caller goes
// on. A re-check is mostly these queries and they do not depend on one another; beyond
// four threads the system's own locks make them slower again.
class LooseQueries {
 public:
  explicit LooseQueries(const PatchManifest& manifest);
  ~LooseQueries() { wait(); }
  LooseQueries(const LooseQueries&) = delete;
  LooseQueries& operator=(const LooseQueries&) = delete;
  const std::vector<LooseFile>& wait();  // in the manifest's order
  // After wait(): the answers let go, once the entries are sorted (the hashing needs none).
  void release() { std::vector<LooseFile>().swap(loose_); }

 private:
  void work(const PatchManifest& manifest);
  std::vector<LooseFile> loose_;
  std::atomic<size_t> next_{0};
  std::vector<std::thread> threads_;
};

// contentKey (digest ":" size) to a pack entry holding that content.
using PackContentMap = std::map<std::string, PackEntry>;

struct VerifyPlan {
  std::vector<size_t> toHash;  // indices into the manifest's files
  uint64_t toHashBytes = 0;    // manifest sizes of toHash
  std::vector<size_t> toDownload;
  std::vector<size_t> toPack;
  std::vector<size_t> sharedContent;
  std::vector<size_t> looseToDelete;  // entries whose loose copies go
  std::vector<bool> packable;  // by manifest index: the entry belongs in the packs
  HashCache newCache;
  uint32_t damaged = 0;  // hashed files whose content was wrong or could not be read
};

struct VerifyInput {
  const PatchManifest* manifest = nullptr;
  size_t launcherIndex = SIZE_MAX;  // the entry the self-update chose; SIZE_MAX for none
  bool packsInUse = false;
  const PackStore* store = nullptr;  // the run's store; may be null when packs are off
  const PackContentMap* packedContent = nullptr;
  // The entries that still stand for their files move from here into the plan's new cache.
  HashCache* oldCache = nullptr;
  HashPool* pool = nullptr;  // the run's hashing pool; null: one for this call
  const std::vector<LooseFile>* loose = nullptr;  // from LooseQueries; null: asked one by one
  // Tests: on a hashing thread once the file of plan.toHash[i] was read.
  std::function<void(size_t i)> afterRead;
};

// The first entry, in key order, for each content the store holds.
PackContentMap buildPackContentMap(const PackStore& store);

// Sorts every entry into the plan's lists by what is on disk and in the packs, without
// reading any file; logs the "verify:" summary line.
void classifyFiles(const VerifyInput& input, VerifyPlan& plan);

// Hashes plan.toHash (the list stays as it is) on the hashing pool, each file read once, and
// puts each entry, in the list's order, into toPack, toDownload, looseToDelete and the new
// cache as its digest says;
// saves the new cache at least every 30 s and at the end. False when cancelled (the new
// cache is saved with what was computed so far).
bool hashPendingFiles(const VerifyInput& input, VerifyPlan& plan, IUpdateSink& sink, HANDLE cancel);

// Both steps. False when cancelled.
bool verifyFiles(const VerifyInput& input, VerifyPlan& plan, IUpdateSink& sink, HANDLE cancel);
