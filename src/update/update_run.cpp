#include "update/update_run.h"

#include <set>

#include "app/game_process.h"
#include "base/files.h"
#include "base/log.h"
#include "base/process.h"
#include "base/sha256.h"
#include "base/wintext.h"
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
    DownloadScheduler scheduler(settings, manifest, {index}, cancel, sink, privateCache, client.size);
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

  // Resources stay loose files in this build: no packs, an empty resources report.
  sink.resources(ResourcesInfo());

  HashCache oldCache;
  loadHashCache(oldCache);
  std::set<std::string> manifestKeys;
  for (const ManifestFile& f : manifest.files) manifestKeys.insert(f.key);
  const std::set<std::string> staleLooseFiles =
      findStaleLooseFiles(oldCache, manifestKeys, baseDirPath(widenAscii(kClientName)));
  if (!staleLooseFiles.empty())
    logPrintf("%u loose files are no longer in the manifest", static_cast<unsigned>(staleLooseFiles.size()));

  VerifyInput input;
  input.manifest = &manifest;
  const int launcher = findLauncherEntry(manifest);
  input.launcherIndex = launcher < 0 ? SIZE_MAX : static_cast<size_t>(launcher);
  input.packsInUse = false;
  input.oldCache = &oldCache;
  VerifyPlan plan;
  if (!verifyFiles(input, plan, sink, cancel)) return 3;  // the cache kept what was hashed

  if (plan.toDownload.empty() && plan.looseToDelete.empty() && staleLooseFiles.empty()) {
    logPrintf("all files up to date");
    saveHashCache(plan.newCache);
    deleteLeftoverOld();
    sink.progress(1, 0, 0);
    sink.status(7, 0, 0, std::string());
    return 0;
  }
  if (!waitForGameExit(sink, cancel)) return 3;

  const uint64_t total = manifestBytes(manifest, plan.toDownload);
  logPrintf("need %u files, %llu bytes", static_cast<unsigned>(plan.toDownload.size()),
            static_cast<unsigned long long>(total));
  sink.progress(1, 0, total);
  if (!plan.toDownload.empty()) {
    const uint64_t started = GetTickCount64();
    DownloadScheduler scheduler(settings, manifest, plan.toDownload, cancel, sink, plan.newCache, total);
    const int downloaded = scheduler.runDownloads(result);
    if (downloaded != 0) {
      saveHashCache(plan.newCache);
      return downloaded;
    }
    const double seconds = static_cast<double>(GetTickCount64() - started) / 1000.0;
    logPrintf("downloaded %u files, %llu bytes in %.1f s (%.2f MB/s)", static_cast<unsigned>(plan.toDownload.size()),
              static_cast<unsigned long long>(total), seconds,
              seconds > 0 ? static_cast<double>(total) / 1048576.0 / seconds : 0.0);
  }
  sink.progress(1, total, total);
  saveHashCache(plan.newCache);

  if (!staleLooseFiles.empty()) deleteStaleLooseFiles(staleLooseFiles, oldCache, plan.newCache);
  deleteLeftoverOld();
  logPrintf("update complete");
  sink.status(7, static_cast<int32_t>(plan.toDownload.size()), static_cast<int32_t>(plan.toDownload.size()),
              std::string());
  return 0;
}
