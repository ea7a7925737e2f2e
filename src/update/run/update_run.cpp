#include "update/run/update_run.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "base/process.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/wintext.h"
#include "formats/download_plan.h"
#include "formats/hash_cache.h"
#include "formats/manifest.h"
#include "packs/compaction.h"
#include "packs/pack_store.h"
#include "update/delta/delta_source.h"
#include "update/fetch/disk_space.h"
#include "update/transfer/download.h"
#include "update/transfer/http.h"
#include "update/local/leftover_parts.h"
#include "update/local/manifest_read.h"
#include "update/local/manifest_trust.h"
#include "update/local/own_files.h"
#include "update/transfer/rate_limit.h"
#include "update/local/retired_files.h"
#include "update/transfer/retry.h"
#include "update/fetch/scheduler.h"
#include "update/run/self_update.h"
#include "update/run/staging.h"
#include "update/run/staging_take.h"
#include "update/run/standard_resources.h"
#include "update/run/update_state.h"
#include "update/local/verify.h"
#include "update/local/voice_packs.h"

namespace {

std::string orDash(const std::string& text) { return text.empty() ? "-" : text; }

// The last manifest attempt, as its failure is reported.
struct ManifestTry {
  std::string error;  // empty when the server answered with a status
  uint32_t status = 0;  // the answer's status, 0 without one
  bool rejected = false;
  bool signatureBusy = false;
  Trouble trouble = Trouble::Other;
};

// One attempt: the manifest fetched, parsed and trusted (signed by the release key, not
// older than this folder's) into run.manifest. A busy signature is waited out like a busy
// manifest. A refused signature or release ends the attempts: the server's answer is what
// it is, and no retry changes it; a manifest that does not parse may be mid-publication.
Verdict tryManifest(UpdateRun& run, ManifestTry& t) {
  t = ManifestTry();
  std::string body;
  const TransferResult fetched = fetchManifest(run.settings, body, run.cancel);
  t.status = fetched.status;
  t.trouble = troubleOf(fetched);
  if (fetched.answered(503)) return Verdict::Busy;
  if (fetched.outcome == TransferOutcome::HttpStatus) return Verdict::Final;  // a 302, a 404: not served
  if (!fetched.done()) {
    t.error = fetched.text;
    return Verdict::Again;
  }
  t.rejected = !readManifestLogged(body, run.manifest, t.error, ownExeKey());
  t.trouble = Trouble::BadData;
  if (!t.rejected) {
    switch (checkManifestTrust(run.settings, body, run.manifest.version, t.error, run.cancel)) {
      case ManifestTrust::Trusted: recordAcceptedRelease(run.manifest.version, body); return Verdict::Done;
      case ManifestTrust::Refused:
        t.rejected = true;
        logPrintf("manifest rejected: %s", t.error.c_str());
        return Verdict::Final;
      case ManifestTrust::Busy: t.signatureBusy = true; return Verdict::Busy;
      case ManifestTrust::Unreachable:  // a transport failure, retried
        t.status = 0;
        t.trouble = Trouble::ConnectionLost;
        return Verdict::Again;
    }
  }
  logPrintf("manifest rejected: %s", t.error.c_str());
  return Verdict::Again;
}

// The manifest not had: the server's answer when it gave one, else the network's trouble
// for the player (an answer cut short or unusable included).
PhaseResult manifestFailed(IUpdateSink& sink, const std::string& error, uint32_t status, const std::string& shown,
                           Trouble trouble) {
  logPrintf("manifest fetch failed: %s (HTTP %d)", orDash(error).c_str(), static_cast<int>(status));
  switch (trouble) {
    case Trouble::CannotConnect:
    case Trouble::NoAnswer:
    case Trouble::ServerError:
    case Trouble::ServerBusy:
    case Trouble::FileMissing: break;
    default: trouble = Trouble::ConnectionLost;
  }
  sink.failed(UpdateStatus::NoConnection, 0, 0, Failure{trouble, shown});
  return RunResult::NoManifest;
}

PhaseResult manifestRejected(IUpdateSink& sink, const std::string& error) {
  sink.failed(UpdateStatus::ManifestRejected, 0, 0, Failure{Trouble::RefusedRelease, error});
  return RunResult::NoManifest;
}

// The manifest into run.manifest; else NoManifest or Cancelled.
PhaseResult fetchAndParseManifest(UpdateRun& run) {
  RetryPolicy policy{run.cancel};
  policy.busyLimitEnds = true;
  ManifestTry last;
  bool busyLogged = false;
  const RetryEnd end = retryUntilDone(
      policy,
      [&] {
        const Verdict verdict = tryManifest(run, last);
        if (verdict != Verdict::Busy) busyLogged = false;
        return verdict;
      },
      [&](int retry) {
        logPrintf("manifest retry %d/%d after: %s", retry, kMaxRetries, last.error.c_str());
        run.sink.retrying(retry + 1, kMaxRetries + 1, retryDelay(retry), last.error, last.trouble);
      },
      [&] {
        if (!busyLogged) logPrintf("patch server busy (503), waiting");
        busyLogged = true;
      });
  switch (end) {
    case RetryEnd::Done: return std::nullopt;
    case RetryEnd::Cancelled: return RunResult::Cancelled;
    // The status says what was wrong where no transport error does (a 302, a 404).
    case RetryEnd::Final:
      if (last.rejected) return manifestRejected(run.sink, last.error);
      return manifestFailed(run.sink, "", last.status, formatString("HTTP %d", static_cast<int>(last.status)),
                            last.trouble);
    case RetryEnd::StillBusy:
      if (!last.signatureBusy) return manifestFailed(run.sink, "", 503, "HTTP 503", Trouble::ServerBusy);
      last.error = "manifest signature: still busy after 10 minutes (HTTP 503)";
      logPrintf("manifest rejected: %s", last.error.c_str());
      return manifestRejected(run.sink, last.error);
    case RetryEnd::GaveUp: break;
  }
  if (last.rejected) return manifestRejected(run.sink, last.error);
  return manifestFailed(run.sink, last.error, last.status, last.error, last.trouble);
}

// Up to eight attempts at the client into its temporary file, then in place.
PhaseResult fetchClientInOnePiece(UpdateRun& run, const ManifestFile& client, const std::wstring& path) {
  const std::wstring temp = downloadTempPath(client, false);
  TransferResult last;
  RetryEnd end = RetryEnd::Final;
  std::string error;
  if (!refuseLinks(client.path, {path}, error))
    last = transferFailed(TransferOutcome::Link, error);
  else
    end = retryUntilDone(
        {run.cancel},
        [&] {
          last = fetchLooseFile(run.settings, client, temp, path, run.cancel,
                                [&](uint64_t bytes) { run.sink.progress(ProgressKind::Download, bytes, client.size); });
          return verdictOf(last);
        },
        [&](int retry) {
          logPrintf("retry %d/%d for %s after: %s", retry, kMaxRetries, client.path.c_str(), last.text.c_str());
          run.sink.retrying(retry + 1, kMaxRetries + 1, retryDelay(retry), last.text, troubleOf(last));
        });
  if (end == RetryEnd::Done) return std::nullopt;
  if (end == RetryEnd::Cancelled) return RunResult::Cancelled;
  logPrintf("FAILED %s: %s", client.path.c_str(), last.text.c_str());
  run.sink.failed(UpdateStatus::Failed, 1, 1, Failure{troubleOf(last), std::string(client.path) + ": " + last.text});
  return RunResult::Failed;
}

// The game client, current or fetched before anything else (the pack marker test reads it).
PhaseResult updateGameClientFirst(UpdateRun& run) {
  const LauncherSettings& settings = run.settings;
  const PatchManifest& manifest = run.manifest;
  IUpdateSink& sink = run.sink;
  const HANDLE cancel = run.cancel;
  size_t index = manifest.files.size();
  for (size_t i = 0; i < manifest.files.size(); ++i)
    if (manifest.files[i].key == kGameClientKey) index = i;
  if (index == manifest.files.size()) return std::nullopt;
  const ManifestFile& client = manifest.files[index];
  const std::wstring path = baseDirPathAscii(client.path);
  uint64_t size = 0;
  std::string digest;
  const bool current = isPlainFile(path, &size) && size == client.size &&
                       hashFileSha256(path, digest, cancel) && digest == client.sha256;
  if (isSignalled(cancel)) return RunResult::Cancelled;
  if (current) return std::nullopt;
  if (!waitForGameExit(sink, cancel, run.gameRunning)) return RunResult::Cancelled;
  // A staged client is moved into place, not written again: no room to check for it.
  if (!isPlainFile(stagedPath(client.sha256)) && !roomForDownloads(manifest, {index}, false, sink))
    return RunResult::Failed;
  retireFoldersInTheWay(manifest, {index}, nullptr);
  if (takeStagedFile(client, cancel)) return std::nullopt;
  sink.status(UpdateStatus::Downloading, 1, 1, client.path);
  logPrintf("download %s first (%llu bytes)", client.path.c_str(), static_cast<unsigned long long>(client.size));

  // The pass fetches it in parts, or only what an older client lacks.
  const bool olderClient = size > 0 && client.size >= kDeltaThreshold;
  if (((settings.segments >= 2 && client.size >= kSplitThreshold) || olderClient) && !client.keepLocal) {
    HashCache privateCache;
    PackStore privateStore;  // never loaded: the client is a loose file
    DownloadScheduler scheduler(settings, manifest, {index}, false, cancel, sink, privateStore, privateCache,
                                client.size);
    scheduler.periodicCacheSave = false;
    scheduler.useMirrors(run.mirrors.get());
    UpdateResult flags;
    return scheduler.runDownloads(flags);
  }

  return fetchClientInOnePiece(run, client, path);
}

// What the pre-download of the next release needs to know of the choices. Without a usable
// KVStd.idx every file came in HD: the next release's index then meets HD files here.
void noteChoice(UpdateRun& run, const ResourcesInfo& resources, const VoicePacks& voices) {
  ContentChoice& choice = run.result.choice;
  choice.applied = true;
  for (int g = 0; g < 3; ++g)
    choice.hd[g] = resources.hdValid ? resources.hdInstalled[g] : (run.settings.hdChoice[g] == 0 ? 0 : 1);
  for (int pack = 0; pack < 2; ++pack) choice.voice[pack] = voices.wanted[pack];
}

// The player's choices applied to the manifest: standard or HD forms, voice packs.
PhaseResult applyChoices(UpdateRun& run) {
  if (!run.packsInUse) {
    run.sink.resources(ResourcesInfo());
    return std::nullopt;
  }
  ResourcesInfo resources;
  VoicePacks voices;
  splitVoicePacks(run.settings, run.manifest, run.store, voices, resources);
  if (!applyResourceChoice(run.settings, run.manifest, run.cancel, run.store, run.sink, resources, voices, run.swap))
    return RunResult::Cancelled;
  for (int pack = 0; pack < 2; ++pack)
    if (voices.installed[pack])
      run.manifest.files.insert(run.manifest.files.end(), voices.files[pack].begin(), voices.files[pack].end());
  for (const std::string& path : voices.removePaths)
    if (GetFileAttributesW(baseDirPathAscii(path).c_str()) != INVALID_FILE_ATTRIBUTES) run.voiceToDelete.insert(path);
  noteChoice(run, resources, voices);
  return std::nullopt;
}

// Every entry compared with the folder and the packs into run.plan; the retired loose files
// and pack entries found.
PhaseResult verifyAll(UpdateRun& run) {
  if (run.repair && run.packsInUse)
    if (PhaseResult r = dropDamagedPackEntries(run)) return *r;
  // The files are asked about while the cache is read and the packs are listed.
  LooseQueries queries(run.manifest);
  if (run.packsInUse) run.packedContent = buildPackContentMap(run.store);
  if (run.cacheLoad)
    run.cacheLoad->take(run.oldCache);
  else
    loadHashCache(run.oldCache);
  // Sorted views of the manifest's keys: a set of copies would cost every file a node.
  std::vector<std::string_view> manifestKeys;
  manifestKeys.reserve(run.manifest.files.size());
  for (const ManifestFile& f : run.manifest.files) manifestKeys.push_back(f.key);
  std::sort(manifestKeys.begin(), manifestKeys.end());
  const auto listed = [&manifestKeys](const std::string& key) {
    return std::binary_search(manifestKeys.begin(), manifestKeys.end(), std::string_view(key));
  };
  if (!run.workCopy)
    run.staleLooseFiles = findStaleLooseFiles(run.oldCache, listed, baseDirPath(widenAscii(kGameClientName)));
  if (!run.staleLooseFiles.empty())
    logPrintf("%u loose files are no longer in the manifest", static_cast<unsigned>(run.staleLooseFiles.size()));
  // A repair trusts no cached digest: only the entries of files gone from the manifest serve.
  if (run.repair)
    run.oldCache.eraseIf([&manifestKeys](std::string_view key) {
      return std::binary_search(manifestKeys.begin(), manifestKeys.end(), key);
    });

  VerifyInput input;
  input.manifest = &run.manifest;
  const int launcher = findLauncherEntry(run.manifest);
  input.launcherIndex = launcher < 0 ? SIZE_MAX : static_cast<size_t>(launcher);
  input.packsInUse = run.packsInUse;
  input.store = run.packsInUse ? &run.store : nullptr;
  input.packedContent = run.packsInUse ? &run.packedContent : nullptr;
  HashCache noCache;
  input.oldCache = run.repair ? &noCache : &run.oldCache;
  input.pool = &run.hashPool;
  input.loose = &queries.wait();
  classifyFiles(input, run.plan);
  input.loose = nullptr;
  queries.release();  // 24 bytes a file, not held through the hashing
  if (!hashPendingFiles(input, run.plan, run.sink, run.cancel)) return RunResult::Cancelled;  // the cache kept what was hashed
  run.result.repair.filesHashed = static_cast<uint32_t>(run.plan.toHash.size());
  run.result.repair.filesDamaged = run.plan.damaged;
  run.result.repair.filesToFetch = static_cast<uint32_t>(run.plan.toDownload.size());

  if (run.packsInUse) {
    std::vector<std::string_view> packable;
    for (size_t i = 0; i < run.plan.packable.size(); ++i)
      if (run.plan.packable[i]) packable.push_back(run.manifest.files[i].key);
    std::sort(packable.begin(), packable.end());
    for (const auto& item : run.store.entries)
      if (!std::binary_search(packable.begin(), packable.end(), std::string_view(item.first)))
        run.stalePackEntries.push_back(item.first);
  }
  return std::nullopt;
}

bool nothingToDo(const UpdateRun& run) {
  const VerifyPlan& plan = run.plan;
  const bool rewrite = run.packsInUse && rewriteWanted(run.settings, run.store);
  return plan.toDownload.empty() && plan.toPack.empty() && plan.sharedContent.empty() && plan.looseToDelete.empty() &&
         run.stalePackEntries.empty() && run.staleLooseFiles.empty() && run.voiceToDelete.empty() &&
         !(run.packsInUse && run.store.shouldCompact()) && !rewrite;
}

RunResult finishUpToDate(UpdateRun& run) {
  logPrintf("all files up to date");  // the verification has just saved the cache
  if (run.packsInUse) deleteStrayPacks(run.store);
  deleteLeftoverOld();
  run.sink.progress(ProgressKind::Download, 0, 0);
  run.sink.status(UpdateStatus::Complete, 0, 0, std::string());
  return RunResult::UpToDate;
}

// A retired file standing where a new file's folder must go would fail that download on
// every run (retired files go only after a successful one): it goes first.
void clearRetiredFilesInTheWay(UpdateRun& run) {
  const std::set<std::string> inTheWay = retiredFilesInTheWay(run.staleLooseFiles, run.manifest, run.plan.toDownload);
  if (inTheWay.empty()) return;
  deleteStaleLooseFiles(inTheWay, run.oldCache, run.plan.newCache);
  for (const std::string& key : inTheWay) run.staleLooseFiles.erase(key);
}

// One download pass over list; on failure the cache and the index keep what it fetched.
// total: in, the list's bytes; out, those the pass had to fetch.
PhaseResult downloadPass(UpdateRun& run, const std::vector<size_t>& list, uint64_t& total,
                         const std::set<size_t>* standardFiles) {
  DownloadScheduler scheduler(run.settings, run.manifest, list, run.packsInUse, run.cancel, run.sink, run.store,
                              run.plan.newCache, total);
  scheduler.standardFiles = standardFiles;
  scheduler.useMirrors(run.mirrors.get());
  const PhaseResult downloaded = scheduler.runDownloads(run.result);
  total = scheduler.bytesToFetch();
  run.missingStandard = scheduler.missingStandardFiles;
  if (downloaded) {
    saveHashCache(run.plan.newCache);
    if (run.packsInUse) run.store.saveIndex();
  }
  return downloaded;
}

// What the verification found missing or changed; a standard-only companion waits for the
// second pass, after its standard file proved to be on the server.
PhaseResult downloadFirstPass(UpdateRun& run) {
  VerifyPlan& plan = run.plan;
  deferCompanions(plan.toDownload, run.swap.companionOf, run.deferred);
  uint64_t total = listBytes(run.manifest, plan.toDownload);
  logPrintf("need %u files, %llu bytes", static_cast<unsigned>(plan.toDownload.size()),
            static_cast<unsigned long long>(total));
  if (!roomForDownloads(run.manifest, plan.toDownload, run.packsInUse, run.sink)) return RunResult::Failed;
  run.sink.progress(ProgressKind::Download, 0, total);
  if (!plan.toDownload.empty()) {
    const uint64_t started = GetTickCount64();
    const PhaseResult downloaded =
        downloadPass(run, plan.toDownload, total, run.swap.standardFiles.empty() ? nullptr : &run.swap.standardFiles);
    if (downloaded) return downloaded;
    // A standard file the server lacks was not downloaded.
    plan.toDownload = withoutEntries(plan.toDownload, run.missingStandard);
    const uint64_t bytes = listBytes(run.manifest, plan.toDownload);
    const double seconds = static_cast<double>(GetTickCount64() - started) / 1000.0;
    logPrintf("downloaded %u files, %llu bytes in %.1f s (%.2f MB/s)", static_cast<unsigned>(plan.toDownload.size()),
              static_cast<unsigned long long>(bytes), seconds,
              seconds > 0 ? static_cast<double>(bytes) / 1048576.0 / seconds : 0.0);
  }
  run.sink.progress(ProgressKind::Download, total, total);
  return std::nullopt;
}

// The standard files the server lacks, fetched in HD form, and the companions of the
// standard files it had.
PhaseResult downloadSecondPass(UpdateRun& run) {
  const StandardSwap& swap = run.swap;
  const std::vector<size_t> missing = run.missingStandard;
  std::vector<size_t> list;
  uint64_t total = 0;
  std::set<size_t> fellBack;
  if (!missing.empty()) {
    list = hdFallback(run.manifest, swap, missing, run.plan.newCache, run.store, total);
    for (size_t entry : missing) {
      const auto companion = swap.companionOf.find(entry);
      fellBack.insert(companion == swap.companionOf.end() ? entry : companion->second);
    }
    logPrintf("p906: %u standard files are not on the server: %u files in HD instead (%llu bytes)",
              static_cast<unsigned>(missing.size()), static_cast<unsigned>(list.size()),
              static_cast<unsigned long long>(total));
  }
  for (size_t i : run.deferred) {
    if (fellBack.count(swap.companionOf.at(i))) continue;
    list.push_back(i);
    total += run.manifest.files[i].size;
  }
  if (list.empty()) return std::nullopt;
  if (!roomForDownloads(run.manifest, list, run.packsInUse, run.sink)) return RunResult::Failed;
  const PhaseResult downloaded = downloadPass(run, list, total, nullptr);
  if (downloaded) return downloaded;
  run.plan.toDownload.insert(run.plan.toDownload.end(), list.begin(), list.end());
  return std::nullopt;
}

RunResult finishUpdated(UpdateRun& run) {
  if (!run.staleLooseFiles.empty()) deleteStaleLooseFiles(run.staleLooseFiles, run.oldCache, run.plan.newCache);
  deleteLeftoverOld();
  refreshSweepRecord(run.sweep);
  logPrintf("update complete");
  const int32_t count = static_cast<int32_t>(run.plan.toDownload.size());
  run.sink.status(UpdateStatus::Complete, count, count, std::string());
  return RunResult::UpToDate;
}

// The steps after the manifest, each ending the run with its result or going on.
RunResult runSteps(UpdateRun& run, bool allowSelfUpdate, const std::string& relaunchedFor) {
  // A repair lists every folder.
  run.sweep = loadSweepRecord(run.repair);
  if (PhaseResult r = runSelfUpdate(run.settings, run.manifest, run.sink, run.cancel, allowSelfUpdate, relaunchedFor,
                                    run.result))
    return *r;
  run.sink.status(UpdateStatus::Verifying, 0, 0, std::string());
  if (PhaseResult r = updateGameClientFirst(run)) return *r;
  // The marker test reads the client, which is current by now.
  if (PhaseResult r = settlePacks(run)) return *r;
  if (PhaseResult r = applyChoices(run)) return *r;
  // The walk for left-over temporaries lists only the folders changed since the last, and
  // runs beside the comparison.
  TemporariesFound temporaries;
  std::thread walk([&temporaries, &run] { temporaries = findDownloadTemporaries(run.sweep); });
  const PhaseResult verified = verifyAll(run);
  walk.join();
  if (verified) return *verified;
  sweepLeftoverParts(run.manifest, run.packsInUse, run.plan.toDownload, temporaries.paths);
  saveSweepRecord(run.sweep, temporaries);
  if (nothingToDo(run)) return finishUpToDate(run);
  if (!waitForGameExit(run.sink, run.cancel, run.gameRunning)) return RunResult::Cancelled;

  run.looseToDelete.insert(run.looseToDelete.end(), run.plan.looseToDelete.begin(), run.plan.looseToDelete.end());
  retireFoldersInTheWay(run.manifest, run.plan.toDownload, run.packsInUse ? &run.store : nullptr);
  if (run.packsInUse)
    if (PhaseResult r = shareAndPack(run)) return *r;
  clearRetiredFilesInTheWay(run);
  takeStagedContent(run);
  if (PhaseResult r = downloadFirstPass(run)) return *r;
  if (PhaseResult r = downloadSecondPass(run)) return *r;
  saveHashCache(run.plan.newCache);
  if (run.packsInUse)
    if (PhaseResult r = tidyPacks(run)) return *r;
  return finishUpdated(run);
}

}  // namespace

bool waitForGameExit(IUpdateSink& sink, HANDLE cancel, const GameRunningCheck& gameRunning) {
  bool waited = false;
  while (gameRunning()) {
    if (!waited) {
      logPrintf("%s is running from this directory; waiting for it to exit", kGameClientName);
      sink.status(UpdateStatus::WaitingForGame, 0, 0, std::string());
      waited = true;
    }
    if (waitOrSleep(cancel, 2000)) return false;
  }
  if (waited) logPrintf("game closed, continuing");
  return true;
}

RunResult runUpdate(const LauncherSettings& settings, IUpdateSink& sink, HANDLE cancel,
                    const GameRunningCheck& gameRunning, bool allowSelfUpdate, const std::string& relaunchedFor,
                    UpdateResult& result, bool repair) {
  sink.status(UpdateStatus::Checking, 0, 0, std::string());
  logPrintf("GET http://%s:%d/manifest", wideToUtf8(settings.host).c_str(), settings.port);

  setTransferLimit(static_cast<uint64_t>(settings.maxKBps) * 1000);
  if (settings.maxKBps) logPrintf("transfers limited to %u KB/s", settings.maxKBps);
  startOwnFilesRun();
  UpdateRun run(settings, sink, cancel, gameRunning, result);
  run.repair = repair;
  run.cacheLoad.reset(new EarlyCacheLoad());  // read while the manifest comes
  if (PhaseResult r = fetchAndParseManifest(run)) return *r;
  if (isSignalled(cancel)) return RunResult::Cancelled;
  const PatchManifest& manifest = run.manifest;
  logPrintf("manifest version %lld label %s client_version %s, %u files", static_cast<long long>(manifest.version),
            orDash(manifest.label).c_str(), manifest.clientVersion.c_str(),
            static_cast<unsigned>(manifest.files.size()));
  sink.version(manifest.version, manifest.clientVersion, manifest.label);
  run.mirrors = MirrorSet::fromSettings(settings, cancel);
  const RunResult code = runSteps(run, allowSelfUpdate, relaunchedFor);
  if (run.mirrors) run.mirrors->logSummary();
  // Moved, not copied: the run ends here, and a copy of a large manifest's entries would be the
  // run's highest memory.
  if (code == RunResult::UpToDate)
    result.installed =
        std::make_shared<const InstalledRelease>(InstalledRelease{std::move(run.manifest), result.choice});
  return code;
}
