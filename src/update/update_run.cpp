#include "update/update_run.h"

#include <map>
#include <set>
#include <vector>

#include "launch/game_process.h"
#include "base/files.h"
#include "base/handles.h"
#include "base/log.h"
#include "base/process.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/wintext.h"
#include "packs/compaction.h"
#include "packs/pack_store.h"
#include "packs/packing.h"
#include "packs/standard_resources.h"
#include "packs/voice_packs.h"
#include "update/download.h"
#include "update/hash_cache.h"
#include "update/http.h"
#include "update/manifest.h"
#include "update/retired_files.h"
#include "update/retry.h"
#include "update/scheduler.h"
#include "update/self_update.h"
#include "update/verify.h"

namespace {

const char* const kClientName = "RADideda-Vizadev.exe";
const char* const kClientKey = "radideda-vizadev.exe";

std::string orDash(const std::string& text) { return text.empty() ? "-" : text; }

// 0 when the manifest was fetched and accepted, else the run's result (1 or 3).
int fetchAndParseManifest(const LauncherSettings& settings, IUpdateSink& sink, HANDLE cancel,
                          PatchManifest& manifest) {
  int retries = 0;
  uint64_t busySince = kNotBusy;
  bool busyLogged = false;
  for (;;) {
    std::string body, error;
    uint32_t status = 0;
    const bool answered = fetchManifest(settings, body, status, error);
    bool rejected = false;
    if (answered && status == 503) {
      if (!busyLogged) logPrintf("patch server busy (503), waiting");
      busyLogged = true;
      bool cancelled = false;
      if (busyWait(std::string(), 503, busySince, cancel, 0, cancelled)) {
        if (cancelled) return 3;
        continue;
      }
      logPrintf("manifest fetch failed: %s (HTTP %d)", "-", 503);
      sink.status(1, 0, 0, std::string());
      return 1;
    }
    busySince = kNotBusy;
    busyLogged = false;
    if (answered && status == 200) {
      if (parseManifest(body, manifest, error)) return 0;
      logPrintf("manifest rejected: %s", error.c_str());
      rejected = true;
    } else if (answered) {
      logPrintf("manifest fetch failed: %s (HTTP %d)", orDash(error).c_str(), static_cast<int>(status));
      sink.status(1, 0, 0, error);
      return 1;
    }
    if (isSignalled(cancel)) return 3;
    if (retries >= kMaxRetries) {
      if (rejected) {
        sink.status(2, 0, 0, error);
      } else {
        logPrintf("manifest fetch failed: %s (HTTP %d)", orDash(error).c_str(), static_cast<int>(status));
        sink.status(1, 0, 0, error);
      }
      return 1;
    }
    ++retries;
    logPrintf("manifest retry %d/%d after: %s", retries, kMaxRetries, error.c_str());
    if (waitOrSleep(cancel, retryDelay(retries))) return 3;
  }
}

// -1 when the client is current or was fetched; otherwise the run's result.
int updateGameClientFirst(const LauncherSettings& settings, const PatchManifest& manifest, IUpdateSink& sink,
                          HANDLE cancel) {
  size_t index = manifest.files.size();
  for (size_t i = 0; i < manifest.files.size(); ++i)
    if (manifest.files[i].key == kClientKey) index = i;
  if (index == manifest.files.size()) return -1;
  const ManifestFile& client = manifest.files[index];
  const std::wstring path = baseDirPathAscii(client.path);
  uint64_t size = 0;
  bool folder = false;
  std::string digest;
  const bool current = getFileInfo(path, &size, nullptr, &folder) && !folder && size == client.size &&
                       hashFileSha256(path, digest, cancel) && digest == client.sha256;
  if (isSignalled(cancel)) return 3;
  if (current) return -1;
  if (!waitForGameExit(sink, cancel)) return 3;
  sink.status(6, 1, 1, client.path);
  logPrintf("download %s first (%llu bytes)", client.path.c_str(), static_cast<unsigned long long>(client.size));

  if (settings.segments >= 2 && client.size >= kSplitThreshold && !client.keepLocal) {
    HashCache privateCache;
    PackStore privateStore;  // never loaded: the client is a loose file
    DownloadScheduler scheduler(settings, manifest, {index}, false, cancel, sink, privateStore, privateCache,
                                client.size);
    scheduler.periodicCacheSave = false;
    UpdateResult flags;
    const int result = scheduler.runDownloads(flags);
    return result == 0 ? -1 : result;
  }

  const std::wstring temp = path + L".kvdl";
  const bool useDownloadServer = !settings.dlHost.empty();
  std::string error;
  int retries = 0;
  uint64_t busySince = kNotBusy;
  for (;;) {
    if (ensureParentDir(path) &&
        downloadFile(settings, client, temp, cancel, [&](uint64_t bytes) { sink.progress(1, bytes, client.size); },
                     error, nullptr, useDownloadServer)) {
      bool kept = false;
      if (placeDownloadedFile(temp, path, false, kept, error)) return -1;
    }
    if (isSignalled(cancel)) return 3;
    bool cancelled = false;
    if (busyWait(error, 0, busySince, cancel, 0, cancelled)) {
      if (cancelled) return 3;
      continue;
    }
    if (retries >= kMaxRetries) {
      logPrintf("FAILED %s: %s", client.path.c_str(), error.c_str());
      sink.status(8, 1, 1, client.path);
      return 2;
    }
    ++retries;
    logPrintf("retry %d/%d for %s after: %s", retries, kMaxRetries, client.path.c_str(), error.c_str());
    if (waitOrSleep(cancel, retryDelay(retries))) return 3;
  }
}

uint64_t manifestBytes(const PatchManifest& manifest, const std::vector<size_t>& list) {
  uint64_t total = 0;
  for (size_t i : list) total += manifest.files[i].size;
  return total;
}

constexpr uint64_t kRewriteSlack = 67108864;  // 64 MiB of old data after an HD pack left
constexpr DWORD kIndexSaveInterval = 30000;
constexpr uint64_t kVoiceCompactThreshold = 8388608;  // after voice files left and no hole could be made

bool rewriteWanted(const LauncherSettings& settings, const PackStore& store) {
  if (!settings.resourceChoiceChanged) return false;
  const uint64_t total = store.totalPackBytes(), live = store.liveBytes();
  return total > live && total - live > kRewriteSlack;
}

int indexSaveFailed(IUpdateSink& sink) {
  sink.status(8, 0, 0, "KVRes.idx");
  return 2;
}

// Decides whether resources live in packs and, for a client that cannot read them, puts
// every packed file back as a loose file. -1 to go on; otherwise the run's result.
int settlePacks(PackStore& store, IUpdateSink& sink, HANDLE cancel, bool& workCopy, bool& packsInUse) {
  workCopy = isWorkCopy();
  packsInUse = false;
  if (workCopy) {
    logPrintf("work copy (.kvdev): resources stay loose files");
    return -1;
  }
  bool marker = false;
  std::string error;
  if (!hasVfsMarker(baseDirPath(widenAscii(kClientName)), marker, error)) {
    // Without an answer, "no marker" would unpack and delete every pack.
    logPrintf("FAILED to look for the pack marker in %s: %s", kClientName, error.c_str());
    sink.status(8, 0, 0, kClientName);
    return 2;
  }
  packsInUse = marker;
  const bool loaded = store.loadIndex(error);
  if (!loaded && store.indexUnreadable()) {
    // An index that exists is not an empty one: the packs stay until it can be read.
    logPrintf("FAILED KVRes.idx: %s", error.c_str());
    sink.status(8, 0, 0, "KVRes.idx");
    return 2;
  }
  if (packsInUse) {
    if (!loaded) store.clearEntries();
    return -1;
  }
  if (loaded && !store.entries.empty()) {
    if (!waitForGameExit(sink, cancel)) return 3;
    const int32_t count = static_cast<int32_t>(store.entries.size());
    logPrintf("%s has no KVVFS marker: unpacking %u files", kClientName, static_cast<unsigned>(count));
    int32_t n = 0;
    for (const auto& item : store.entries) {
      const PackEntry& entry = item.second;
      ++n;
      if (isSignalled(cancel)) return 3;  // the packs stay; the next run unpacks again
      sink.status(12, n, count, entry.path);
      if (!unpackEntry(store, entry, baseDirPathAscii(entry.path), error)) {
        logPrintf("FAILED to unpack %s: %s", entry.path.c_str(), error.c_str());
        sink.status(8, n, count, entry.path);
        return 2;
      }
      sink.progress(0, static_cast<uint64_t>(n), static_cast<uint64_t>(count));
    }
  }
  deleteAllPacks(store);
  return -1;
}

// The packable files of the plan that the packs already hold or can hold without a
// download. -1 to go on; otherwise the run's result.
int shareAndPack(const PatchManifest& manifest, PackStore& store, VerifyPlan& plan,
                 std::set<std::string>& looseToDelete, IUpdateSink& sink, HANDLE cancel) {
  if (!plan.sharedContent.empty()) {
    unsigned shared = 0;
    for (size_t i : plan.sharedContent) {
      const ManifestFile& f = manifest.files[i];
      if (shareExistingContent(store, f.path, f, f.size))
        ++shared;
      else
        plan.toDownload.push_back(i);
    }
    logPrintf("p906: %u files share the content of a packed file (not downloaded)", shared);
  }
  if (plan.toPack.empty()) {
    if (!plan.sharedContent.empty() && !store.saveIndex()) return indexSaveFailed(sink);
    return -1;
  }
  const uint64_t total = manifestBytes(manifest, plan.toPack);
  const int32_t count = static_cast<int32_t>(plan.toPack.size());
  logPrintf("packing %u loose files (%llu bytes)", static_cast<unsigned>(count),
            static_cast<unsigned long long>(total));
  uint64_t done = 0;
  DWORD lastSave = GetTickCount();
  int32_t n = 0;
  for (size_t i : plan.toPack) {
    const ManifestFile& f = manifest.files[i];
    ++n;
    sink.status(10, n, count, f.path);
    std::string error;
    // Loose copies with one content (or content packed a moment ago) are stored once.
    if (!shareExistingContent(store, f.path, f, f.size) &&
        !packLooseFile(store, f.path, f, f.size, baseDirPathAscii(f.path), cancel, error)) {
      if (isSignalled(cancel)) {
        store.saveIndex();
        return 3;
      }
      logPrintf("cannot pack %s (%s); it will be downloaded", f.path.c_str(), error.c_str());
      plan.toDownload.push_back(i);
    }
    looseToDelete.insert(f.path);
    done += f.size;
    sink.progress(0, done, total);
    if (GetTickCount() - lastSave > kIndexSaveInterval) {
      store.saveIndex();
      lastSave = GetTickCount();
    }
  }
  if (!store.saveIndex()) return indexSaveFailed(sink);
  return -1;
}

// Deletes one loose file of the game folder (clearing a read-only attribute) and notes its
// folder for removal once empty. False when there was no such file or it could not go.
bool deleteLooseFile(const std::string& path, std::set<std::wstring>& folders) {
  const std::wstring full = baseDirPathAscii(path);
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(full.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!DeleteFileW(full.c_str())) {
    logPrintf("cannot delete loose %s: %s", path.c_str(), errorText(GetLastError()).c_str());
    return false;
  }
  const std::wstring folder = full.substr(0, full.rfind(L'\\'));
  if (folder.size() > baseDir.size() + 1) folders.insert(folder);
  return true;
}

// Loose copies whose content the packs now hold, then the folders they leave empty.
void deleteLooseCopies(const PatchManifest& manifest, const PackStore& store,
                       const std::set<std::string>& looseToDelete) {
  std::map<std::string, const ManifestFile*> byKey;
  for (const ManifestFile& f : manifest.files) byKey[f.key] = &f;
  unsigned deleted = 0;
  std::set<std::wstring> folders;
  for (const std::string& path : looseToDelete) {
    const std::string key = asciiLower(path);
    const auto file = byKey.find(key);
    const PackEntry* entry = store.findEntry(key);
    // Only a copy the packs hold in the manifest's version may go.
    if (file == byKey.end() || !entry || entry->sha256 != file->second->sha256 || entry->size != file->second->size)
      continue;
    if (deleteLooseFile(path, folders)) ++deleted;
  }
  removeEmptyFolders(folders);
  if (deleted) logPrintf("deleted %u loose copies of packed files", deleted);
}

// Temporary files of packed downloads ("KVRes_*.kvdl") left in the game folder.
void deletePackedDownloadTemps() {
  WIN32_FIND_DATAW found;
  UniqueFindHandle find(FindFirstFileW((baseDir + L"\\KVRes_*.kvdl").c_str(), &found));
  if (!find) return;
  do {
    const std::string name = asciiLower(wideToUtf8(found.cFileName));
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name.compare(0, 6, "kvres_") != 0 ||
        name.size() < 5 || name.compare(name.size() - 5, 5, ".kvdl") != 0)
      continue;
    DeleteFileW((baseDir + L"\\" + found.cFileName).c_str());
  } while (FindNextFileW(find.get(), &found));
}

// Loose files of a voice pack that is not installed.
void deleteVoiceFiles(const std::set<std::string>& paths) {
  std::set<std::wstring> folders;
  for (const std::string& path : paths) deleteLooseFile(path, folders);
  removeEmptyFolders(folders);
}

// After the downloads: stale entries out of the index, loose copies deleted, the packs
// tidied. -1 to go on; otherwise the run's result.
int tidyPacks(const LauncherSettings& settings, const PatchManifest& manifest, PackStore& store,
              const std::vector<std::string>& stalePackEntries, const std::set<std::string>& looseToDelete,
              const std::set<std::string>& voiceToDelete, IUpdateSink& sink, HANDLE cancel) {
  std::vector<PackEntry> voiceEntries;
  for (const std::string& key : stalePackEntries) {
    const PackEntry* entry = store.findEntry(key);
    if (entry && voicePackOf(key) >= 0) voiceEntries.push_back(*entry);
    store.removeEntry(key);
  }
  if (!store.saveIndex()) return indexSaveFailed(sink);
  if (!voiceEntries.empty()) {
    logPrintf("p1084: %u voice files removed from the packs", static_cast<unsigned>(voiceEntries.size()));
    if (punchHoles(store, voiceEntries) == 0) {
      // No sparse files here: the space comes back by rewriting the packs.
      sink.status(11, 0, 0, std::string());
      std::string error;
      const bool compacted = compactPacks(
          store, cancel, [&](uint64_t done, uint64_t total) { sink.progress(0, done, total); }, error, true,
          kVoiceCompactThreshold);
      if (!compacted) {
        if (isSignalled(cancel)) return 3;
        logPrintf("compaction stopped: %s", error.c_str());
      }
    }
  }
  deleteLooseCopies(manifest, store, looseToDelete);
  deleteVoiceFiles(voiceToDelete);
  deletePackedDownloadTemps();
  store.closePack();
  deleteStrayPacks(store);

  const bool rewrite = rewriteWanted(settings, store);
  if (store.shouldCompact() || rewrite) {
    sink.status(11, 0, 0, std::string());
    if (rewrite) logPrintf("p906: an HD pack was removed: rewriting every pack with more than 64 MiB of old data");
    std::string error;
    const bool compacted = compactPacks(
        store, cancel, [&](uint64_t done, uint64_t total) { sink.progress(0, done, total); }, error, rewrite,
        kCompactThreshold);
    if (!compacted) {
      if (isSignalled(cancel)) return 3;
      logPrintf("compaction stopped: %s", error.c_str());
    }
    store.closePack();
    deleteStrayPacks(store);
  }
  return -1;
}

// The standard files the server lacks, fetched in HD form, and the companions of the
// standard files it had. -1 to go on; otherwise the run's result.
int fetchSecondPass(const LauncherSettings& settings, PatchManifest& manifest, const StandardSwap& swap,
                    const std::vector<size_t>& missing, const std::vector<size_t>& deferred, bool packsInUse,
                    PackStore& store, VerifyPlan& plan, IUpdateSink& sink, HANDLE cancel, UpdateResult& result) {
  std::vector<size_t> list;
  uint64_t total = 0;
  std::set<size_t> fellBack;
  if (!missing.empty()) {
    list = hdFallback(manifest, swap, missing, plan.newCache, store, total);
    for (size_t entry : missing) {
      const auto companion = swap.companionOf.find(entry);
      fellBack.insert(companion == swap.companionOf.end() ? entry : companion->second);
    }
    logPrintf("p906: %u standard files are not on the server: %u files in HD instead (%llu bytes)",
              static_cast<unsigned>(missing.size()), static_cast<unsigned>(list.size()),
              static_cast<unsigned long long>(total));
  }
  for (size_t i : deferred) {
    if (fellBack.count(swap.companionOf.at(i))) continue;
    list.push_back(i);
    total += manifest.files[i].size;
  }
  if (list.empty()) return -1;
  DownloadScheduler scheduler(settings, manifest, list, packsInUse, cancel, sink, store, plan.newCache, total);
  const int downloaded = scheduler.runDownloads(result);
  if (downloaded != 0) {
    saveHashCache(plan.newCache);
    if (packsInUse) store.saveIndex();
    return downloaded;
  }
  plan.toDownload.insert(plan.toDownload.end(), list.begin(), list.end());
  return -1;
}

}  // namespace

bool waitForGameExit(IUpdateSink& sink, HANDLE cancel) {
  bool waited = false;
  while (isGameRunningHere()) {
    if (!waited) {
      logPrintf("%s is running from this directory; waiting for it to exit", kClientName);
      sink.status(5, 0, 0, std::string());
      waited = true;
    }
    if (waitOrSleep(cancel, 2000)) return false;
  }
  if (waited) logPrintf("game closed, continuing");
  return true;
}

int runUpdate(const LauncherSettings& settings, IUpdateSink& sink, HANDLE cancel, bool allowSelfUpdate,
              const std::string& relaunchedFor, UpdateResult& result) {
  sink.status(0, 0, 0, std::string());
  logPrintf("GET http://%s:%d/manifest", wideToUtf8(settings.host).c_str(), settings.port);

  PatchManifest manifest;
  const int fetched = fetchAndParseManifest(settings, sink, cancel, manifest);
  if (fetched != 0) return fetched;
  if (isSignalled(cancel)) return 3;
  logPrintf("manifest version %lld label %s client_version %s, %u files", static_cast<long long>(manifest.version),
            orDash(manifest.label).c_str(), manifest.clientVersion.c_str(),
            static_cast<unsigned>(manifest.files.size()));
  sink.version(manifest.version, manifest.clientVersion, manifest.label);

  const int selfUpdate = runSelfUpdate(settings, manifest, sink, cancel, allowSelfUpdate, relaunchedFor, result);
  if (selfUpdate >= 0) return selfUpdate;
  sink.status(4, 0, 0, std::string());

  const int client = updateGameClientFirst(settings, manifest, sink, cancel);
  if (client >= 0) return client;

  // The marker test reads the client, which is current by now.
  PackStore store;
  bool workCopy = false, packsInUse = false;
  const int settled = settlePacks(store, sink, cancel, workCopy, packsInUse);
  if (settled >= 0) return settled;
  ResourcesInfo resources;
  VoicePacks voices;
  StandardSwap swap;
  std::set<std::string> voiceToDelete;
  if (packsInUse) {
    splitVoicePacks(settings, manifest, store, voices, resources);
    if (!applyResourceChoice(settings, manifest, cancel, store, sink, resources, voices, swap)) return 3;
    for (int pack = 0; pack < 2; ++pack)
      if (voices.installed[pack])
        manifest.files.insert(manifest.files.end(), voices.files[pack].begin(), voices.files[pack].end());
    for (const std::string& path : voices.removePaths)
      if (GetFileAttributesW(baseDirPathAscii(path).c_str()) != INVALID_FILE_ATTRIBUTES) voiceToDelete.insert(path);
  } else {
    sink.resources(ResourcesInfo());
  }

  const PackContentMap packedContent = packsInUse ? buildPackContentMap(store) : PackContentMap();
  HashCache oldCache;
  loadHashCache(oldCache);
  std::set<std::string> manifestKeys;
  for (const ManifestFile& f : manifest.files) manifestKeys.insert(f.key);
  std::set<std::string> staleLooseFiles;
  if (!workCopy)
    staleLooseFiles = findStaleLooseFiles(oldCache, manifestKeys, baseDirPath(widenAscii(kClientName)));
  if (!staleLooseFiles.empty())
    logPrintf("%u loose files are no longer in the manifest", static_cast<unsigned>(staleLooseFiles.size()));

  VerifyInput input;
  input.manifest = &manifest;
  const int launcher = findLauncherEntry(manifest);
  input.launcherIndex = launcher < 0 ? SIZE_MAX : static_cast<size_t>(launcher);
  input.packsInUse = packsInUse;
  input.store = packsInUse ? &store : nullptr;
  input.packedContent = packsInUse ? &packedContent : nullptr;
  input.oldCache = &oldCache;
  VerifyPlan plan;
  if (!verifyFiles(input, plan, sink, cancel)) return 3;  // the cache kept what was hashed

  std::vector<std::string> stalePackEntries;
  if (packsInUse)
    for (const auto& item : store.entries)
      if (!plan.packableKeys.count(item.first)) stalePackEntries.push_back(item.first);
  const bool rewrite = packsInUse && rewriteWanted(settings, store);

  if (plan.toDownload.empty() && plan.toPack.empty() && plan.sharedContent.empty() && plan.looseToDelete.empty() &&
      stalePackEntries.empty() && staleLooseFiles.empty() && voiceToDelete.empty() && !(packsInUse && store.shouldCompact()) && !rewrite) {
    logPrintf("all files up to date");  // the verification has just saved the cache
    if (packsInUse) deleteStrayPacks(store);
    deleteLeftoverOld();
    sink.progress(1, 0, 0);
    sink.status(7, 0, 0, std::string());
    return 0;
  }
  if (!waitForGameExit(sink, cancel)) return 3;

  std::set<std::string> looseToDelete(plan.looseToDelete.begin(), plan.looseToDelete.end());
  if (packsInUse) {
    const int packed = shareAndPack(manifest, store, plan, looseToDelete, sink, cancel);
    if (packed >= 0) return packed;
  }

  // A retired file standing where a new file's folder must go would fail that download on
  // every run (retired files go only after a successful one): it goes first.
  std::set<std::string> inTheWay;
  for (const std::string& stale : staleLooseFiles)
    for (size_t i : plan.toDownload)
      if (manifest.files[i].key.compare(0, stale.size() + 1, stale + "/") == 0) inTheWay.insert(stale);
  if (!inTheWay.empty()) {
    deleteStaleLooseFiles(inTheWay, oldCache, plan.newCache);
    for (const std::string& key : inTheWay) staleLooseFiles.erase(key);
  }

  // A standard-only companion is fetched after its standard file proved to be on the server.
  std::vector<size_t> deferred;
  if (!swap.companionOf.empty()) {
    const std::set<size_t> wanted(plan.toDownload.begin(), plan.toDownload.end());
    std::vector<size_t> first;
    for (size_t i : plan.toDownload) {
      const auto companion = swap.companionOf.find(i);
      if (companion != swap.companionOf.end() && wanted.count(companion->second))
        deferred.push_back(i);
      else
        first.push_back(i);
    }
    plan.toDownload.swap(first);
  }
  const uint64_t total = manifestBytes(manifest, plan.toDownload);
  logPrintf("need %u files, %llu bytes", static_cast<unsigned>(plan.toDownload.size()),
            static_cast<unsigned long long>(total));
  sink.progress(1, 0, total);
  std::vector<size_t> missingStandard;
  if (!plan.toDownload.empty()) {
    const uint64_t started = GetTickCount64();
    DownloadScheduler scheduler(settings, manifest, plan.toDownload, packsInUse, cancel, sink, store, plan.newCache,
                                total);
    if (!swap.standardFiles.empty()) scheduler.standardFiles = &swap.standardFiles;
    const int downloaded = scheduler.runDownloads(result);
    missingStandard = scheduler.missingStandardFiles;
    if (downloaded != 0) {
      saveHashCache(plan.newCache);
      if (packsInUse) store.saveIndex();
      return downloaded;
    }
    // A standard file the server lacks was not downloaded.
    const std::set<size_t> absent(missingStandard.begin(), missingStandard.end());
    std::vector<size_t> fetched;
    for (size_t i : plan.toDownload)
      if (!absent.count(i)) fetched.push_back(i);
    plan.toDownload.swap(fetched);
    const uint64_t bytes = manifestBytes(manifest, plan.toDownload);
    const double seconds = static_cast<double>(GetTickCount64() - started) / 1000.0;
    logPrintf("downloaded %u files, %llu bytes in %.1f s (%.2f MB/s)", static_cast<unsigned>(plan.toDownload.size()),
              static_cast<unsigned long long>(bytes), seconds,
              seconds > 0 ? static_cast<double>(bytes) / 1048576.0 / seconds : 0.0);
  }
  sink.progress(1, total, total);
  const int second = fetchSecondPass(settings, manifest, swap, missingStandard, deferred, packsInUse, store, plan,
                                     sink, cancel, result);
  if (second >= 0) return second;
  saveHashCache(plan.newCache);

  if (packsInUse) {
    const int tidied = tidyPacks(settings, manifest, store, stalePackEntries, looseToDelete, voiceToDelete, sink, cancel);
    if (tidied >= 0) return tidied;
  }

  if (!staleLooseFiles.empty()) deleteStaleLooseFiles(staleLooseFiles, oldCache, plan.newCache);
  deleteLeftoverOld();
  logPrintf("update complete");
  sink.status(7, static_cast<int32_t>(plan.toDownload.size()), static_cast<int32_t>(plan.toDownload.size()),
              std::string());
  return 0;
}
