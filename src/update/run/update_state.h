// The record one update run carries from step to step, and the steps that work on the
// packs (run_packs.cpp). Private to the update run (update_run.cpp); its thread only.
#pragma once
#include <windows.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/hash_pool.h"
#include "base/settings.h"
#include "formats/hash_cache.h"
#include "formats/manifest.h"
#include "formats/std_index.h"
#include "packs/pack_store.h"
#include "update/transfer/mirror_set.h"
#include "update/run/swept_folders.h"
#include "update/report/update_result.h"
#include "update/run/update_run.h"
#include "update/report/update_sink.h"
#include "update/local/verify.h"

struct UpdateRun {
  UpdateRun(const LauncherSettings& s, IUpdateSink& k, HANDLE c, const GameRunningCheck& g, UpdateResult& r)
      : settings(s), sink(k), cancel(c), gameRunning(g), result(r) {}

  const LauncherSettings& settings;
  IUpdateSink& sink;
  HANDLE cancel;
  const GameRunningCheck& gameRunning;
  UpdateResult& result;

  PatchManifest manifest;
  PackStore store;
  bool workCopy = false;
  bool packsInUse = false;
  StandardSwap swap;                          // the standard/HD forms the choice switched
  std::set<std::string> voiceToDelete;        // loose files of voice packs not installed
  PackContentMap packedContent;
  HashCache oldCache;
  std::unique_ptr<EarlyCacheLoad> cacheLoad;  // started with the run; taken by the verification
  std::set<std::string> staleLooseFiles;      // retired: in the old cache, not in the manifest
  VerifyPlan plan;
  std::vector<std::string> stalePackEntries;  // pack entries the manifest no longer has
  std::vector<size_t> looseToDelete;          // entries whose loose copies the packs now hold
  std::vector<size_t> deferred;               // companions waiting for their standard file
  std::vector<size_t> missingStandard;        // standard files the server lacks
  HashPool hashPool;  // threads start with its first job and end with the run
  bool repair = false;  // no cached digest is trusted; every pack entry is read back
  SweepRecord sweep;    // the folders the last walk for download temporaries listed
  std::unique_ptr<MirrorSet> mirrors;  // null without [Server] Mirrors
};

// Whether the packs are rewritten since an HD pack left them with more than 64 MiB of old data.
bool rewriteWanted(const LauncherSettings& settings, const PackStore& store);
// Decides whether resources live in packs and, for a client that cannot read them, puts
// every packed file back as a loose file.
PhaseResult settlePacks(UpdateRun& run);
// The packable files of the plan that the packs already hold or can hold without a download.
PhaseResult shareAndPack(UpdateRun& run);
// Repair runs: pack entries whose bytes are wrong leave the index, to be fetched again.
PhaseResult dropDamagedPackEntries(UpdateRun& run);
// After the downloads: stale entries out of the index, loose copies deleted, the packs tidied.
PhaseResult tidyPacks(UpdateRun& run);
