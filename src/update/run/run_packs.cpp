// The update run's steps on the packs: settling whether resources live in them, packing
// and sharing before the downloads, tidying and compacting after. Update run's thread.
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "base/files.h"
#include "base/handles.h"
#include "base/links.h"
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "base/wintext.h"
#include "formats/download_plan.h"
#include "packs/compaction.h"
#include "packs/pack_check.h"
#include "packs/packing.h"
#include "update/local/retired_files.h"
#include "update/run/update_state.h"
#include "update/local/voice_packs.h"

namespace {

constexpr DWORD kIndexSaveInterval = 30000;

// A step on the packs failed: a trouble of the game folder's disk, with the cause on the
// status line.
PhaseResult packStepFailed(IUpdateSink& sink, int32_t n, int32_t count, const std::string& cause) {
  sink.failed(UpdateStatus::Failed, n, count, Failure{Trouble::LocalDisk, cause});
  return RunResult::Failed;
}

// Saves the index; on failure the run fails with the cause on the status line.
PhaseResult saveIndexOrFail(PackStore& store, IUpdateSink& sink) {
  std::string error;
  if (store.saveIndex(error)) return std::nullopt;
  return packStepFailed(sink, 0, 0, "KVRes.idx: " + error);
}

// The files of the download list whose content is in the packs already are shared; the
// others are downloaded.
void shareListed(UpdateRun& run) {
  unsigned shared = 0;
  for (size_t i : run.plan.sharedContent) {
    const ManifestFile& f = run.manifest.files[i];
    if (shareExistingContent(run.store, f.path, f, f.size))
      ++shared;
    else
      run.plan.toDownload.push_back(i);
  }
  logPrintf("p906: %u files share the content of a packed file (not downloaded)", shared);
}

// For each file of the list: whether its content is packed already or an earlier file's.
std::vector<char> contentSeenBefore(const PackStore& store, const PatchManifest& manifest,
                                    const std::vector<size_t>& list) {
  std::set<std::pair<std::string, uint64_t>> contents;
  for (const auto& item : store.entries) contents.emplace(item.second.sha256, item.second.size);
  std::vector<char> seen(list.size(), 0);
  for (size_t k = 0; k < list.size(); ++k) {
    const ManifestFile& f = manifest.files[list[k]];
    seen[k] = !contents.emplace(f.sha256, f.size).second;
  }
  return seen;
}

// The packs and their index are written, moved and deleted in place: never through a link.
PhaseResult refusePackLinks(const PackStore& store, IUpdateSink& sink) {
  std::vector<std::wstring> packFiles = {baseDirPath(L"KVRes.idx")};
  for (size_t i = 0; i < store.packNames.size(); ++i)
    if (!store.packNames[i].empty()) packFiles.push_back(store.packPath(static_cast<int32_t>(i)));
  for (const std::wstring& path : packFiles) {
    const std::string link = linkOnPath(path);
    if (link.empty()) continue;
    logPrintf("FAILED %s: a link, left alone", link.c_str());
    return packStepFailed(sink, 0, 0, link + " is a link");
  }
  return std::nullopt;
}

// Every packed file back to a loose one, once the game has exited.
PhaseResult unpackAll(UpdateRun& run) {
  PackStore& store = run.store;
  IUpdateSink& sink = run.sink;
  if (!waitForGameExit(sink, run.cancel, run.gameRunning)) return RunResult::Cancelled;
  const int32_t count = static_cast<int32_t>(store.entries.size());
  logPrintf("%s has no KVVFS marker: unpacking %u files", kGameClientName, static_cast<unsigned>(count));
  int32_t n = 0;
  std::string error;
  for (const auto& item : store.entries) {
    const PackEntry& entry = item.second;
    ++n;
    if (isSignalled(run.cancel)) return RunResult::Cancelled;  // the packs stay; the next run unpacks again
    sink.status(UpdateStatus::Unpacking, n, count, entry.path);
    if (!unpackEntry(store, entry, baseDirPathAscii(entry.path), error)) {
      logPrintf("FAILED to unpack %s: %s", entry.path.c_str(), error.c_str());
      return packStepFailed(sink, n, count, entry.path + ": " + error);
    }
    sink.progress(ProgressKind::Work, static_cast<uint64_t>(n), static_cast<uint64_t>(count));
  }
  return std::nullopt;
}

}  // namespace

bool rewriteWanted(const LauncherSettings& settings, const PackStore& store) {
  if (!settings.resourceChoiceChanged) return false;
  const uint64_t total = store.totalPackBytes(), live = store.liveBytes();
  return total > live && total - live > kCompactThreshold;  // old data after an HD pack left
}

PhaseResult settlePacks(UpdateRun& run) {
  PackStore& store = run.store;
  IUpdateSink& sink = run.sink;
  run.workCopy = isWorkCopy();
  run.packsInUse = false;
  if (run.workCopy) {
    logPrintf("work copy (.kvdev): resources stay loose files");
    return std::nullopt;
  }
  bool marker = false;
  std::string error;
  if (!hasVfsMarker(baseDirPath(widenAscii(kGameClientName)), marker, error)) {
    // Without an answer, "no marker" would unpack and delete every pack.
    logPrintf("FAILED to look for the pack marker in %s: %s", kGameClientName, error.c_str());
    return packStepFailed(sink, 0, 0, std::string(kGameClientName) + ": " + error);
  }
  run.packsInUse = marker;
  const bool loaded = store.loadIndex(error);
  if (!loaded && store.indexUnreadable()) {
    // An index that exists is not an empty one: the packs stay until it can be read.
    logPrintf("FAILED KVRes.idx: %s", error.c_str());
    return packStepFailed(sink, 0, 0, "KVRes.idx: " + error);
  }
  if (PhaseResult r = refusePackLinks(store, sink)) return *r;
  if (run.packsInUse) {
    if (!loaded) store.clearEntries();
    return std::nullopt;
  }
  if (loaded && !store.entries.empty())
    if (PhaseResult r = unpackAll(run)) return *r;
  deleteAllPacks(store);
  return std::nullopt;
}

PhaseResult shareAndPack(UpdateRun& run) {
  const PatchManifest& manifest = run.manifest;
  PackStore& store = run.store;
  VerifyPlan& plan = run.plan;
  IUpdateSink& sink = run.sink;
  const HANDLE cancel = run.cancel;
  if (!plan.sharedContent.empty()) shareListed(run);
  if (plan.toPack.empty()) {
    if (!plan.sharedContent.empty()) return saveIndexOrFail(store, sink);
    return std::nullopt;
  }
  const uint64_t total = listBytes(manifest, plan.toPack);
  const int32_t count = static_cast<int32_t>(plan.toPack.size());
  logPrintf("packing %u loose files (%llu bytes)", static_cast<unsigned>(count),
            static_cast<unsigned long long>(total));
  // The pool checks the sources, each under a handle that shuts writers out, and this
  // thread appends them in order. A content that is packed already, or is the same as an
  // earlier file's, is not read ahead: it is shared, or packed here if that one failed.
  std::vector<UniqueHandle> checked(plan.toPack.size());
  std::vector<std::string> errors(plan.toPack.size());
  const std::vector<char> mayShare = contentSeenBefore(store, manifest, plan.toPack);
  uint64_t done = 0;
  DWORD lastSave = GetTickCount();
  const bool finished = run.hashPool.runOrdered(
      plan.toPack.size(),
      [&](size_t k) {
        const ManifestFile& f = manifest.files[plan.toPack[k]];
        if (!mayShare[k]) checkPackSource(f, f.size, baseDirPathAscii(f.path), cancel, checked[k], errors[k]);
      },
      [&](size_t k) {
        const size_t i = plan.toPack[k];
        const ManifestFile& f = manifest.files[i];
        sink.status(UpdateStatus::Packing, static_cast<int32_t>(k + 1), count, f.path);
        std::string& error = errors[k];
        bool packed = shareExistingContent(store, f.path, f, f.size);
        if (!packed && checked[k])
          packed = packCheckedSource(store, f.path, f, f.size, checked[k].get(), cancel, error);
        else if (!packed && mayShare[k])
          packed = packLooseFile(store, f.path, f, f.size, baseDirPathAscii(f.path), cancel, error);
        checked[k].reset();
        if (!packed && !isSignalled(cancel)) {
          logPrintf("cannot pack %s (%s); it will be downloaded", f.path.c_str(), error.c_str());
          plan.toDownload.push_back(i);
        }
        run.looseToDelete.push_back(i);
        done += f.size;
        sink.progress(ProgressKind::Work, done, total);
        if (GetTickCount() - lastSave > kIndexSaveInterval) {
          store.saveIndex();
          lastSave = GetTickCount();
        }
      },
      cancel);
  if (!finished || isSignalled(cancel)) {
    store.saveIndex();
    return RunResult::Cancelled;
  }
  return saveIndexOrFail(store, sink);
}

namespace {

// Deletes one loose file of the game folder (clearing a read-only attribute) and notes its
// folder for removal once empty. False when there was no such file or it could not go.
bool deleteLooseFile(const std::string& path, std::set<std::wstring>& folders) {
  const DWORD attributes = GetFileAttributesW(baseDirPathAscii(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  return deleteGameFile(path, "loose", folders);
}

// Loose copies whose content the packs now hold, then the folders they leave empty.
void deleteLooseCopies(const PatchManifest& manifest, const PackStore& store, std::vector<size_t> looseToDelete) {
  // In path order, each once.
  const auto pathOf = [&manifest](size_t i) -> std::string_view { return manifest.files[i].path; };
  std::sort(looseToDelete.begin(), looseToDelete.end(), [&](size_t a, size_t b) { return pathOf(a) < pathOf(b); });
  looseToDelete.erase(std::unique(looseToDelete.begin(), looseToDelete.end()), looseToDelete.end());
  unsigned deleted = 0;
  std::set<std::wstring> folders;
  for (size_t i : looseToDelete) {
    const ManifestFile& file = manifest.files[i];
    const PackEntry* entry = store.findEntry(file.key);
    // Only a copy the packs hold in the manifest's version may go.
    if (!entry || entry->sha256 != file.sha256 || entry->size != file.size) continue;
    if (deleteLooseFile(file.path, folders)) ++deleted;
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
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !startsWith(name, "kvres_") ||
        !endsWith(name, ".kvdl"))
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

// Compacts the packs, reporting through the sink (note, when given, is logged once the
// status is out); false only when cancelled.
bool compactForRun(UpdateRun& run, bool rewriteAll, uint64_t threshold, const char* note = nullptr) {
  run.sink.status(UpdateStatus::Compacting, 0, 0, std::string());
  if (note) logPrintf("%s", note);
  std::string error;
  const bool compacted = compactPacks(
      run.store, run.cancel, [&](uint64_t done, uint64_t total) { run.sink.progress(ProgressKind::Work, done, total); },
      error, rewriteAll, threshold, &run.hashPool);
  if (compacted) return true;
  if (isSignalled(run.cancel)) return false;
  logPrintf("compaction stopped: %s", error.c_str());
  return true;
}

}  // namespace

PhaseResult dropDamagedPackEntries(UpdateRun& run) {
  PackCheck check;
  if (!dropDamagedEntries(run.store, run.hashPool, run.cancel, check)) {
    if (isSignalled(run.cancel)) return RunResult::Cancelled;
    // Its index could not be saved: once more, and the cause on the status line.
    if (const PhaseResult saved = saveIndexOrFail(run.store, run.sink)) return saved;
  }
  run.result.repair.entriesChecked = check.checked;
  run.result.repair.entriesDamaged = check.damaged;
  return std::nullopt;
}

PhaseResult tidyPacks(UpdateRun& run) {
  PackStore& store = run.store;
  std::vector<PackEntry> voiceEntries;
  for (const std::string& key : run.stalePackEntries) {
    const PackEntry* entry = store.findEntry(key);
    if (entry && voicePackOf(key) >= 0) voiceEntries.push_back(*entry);
    store.removeEntry(key);
  }
  if (const PhaseResult saved = saveIndexOrFail(store, run.sink)) return saved;
  if (!voiceEntries.empty()) {
    logPrintf("p1084: %u voice files removed from the packs", static_cast<unsigned>(voiceEntries.size()));
    // No sparse files here: the space comes back by rewriting the packs.
    if (punchHoles(store, voiceEntries) == 0 && !compactForRun(run, true, kHoleFallbackThreshold))
      return RunResult::Cancelled;
  }
  deleteLooseCopies(run.manifest, store, std::move(run.looseToDelete));
  deleteVoiceFiles(run.voiceToDelete);
  deletePackedDownloadTemps();
  store.closePack();
  deleteStrayPacks(store);

  const bool rewrite = rewriteWanted(run.settings, store);
  if (store.shouldCompact() || rewrite) {
    const char* note =
        rewrite ? "p906: an HD pack was removed: rewriting every pack with more than 64 MiB of old data" : nullptr;
    if (!compactForRun(run, rewrite, kCompactThreshold, note)) return RunResult::Cancelled;
    store.closePack();
    deleteStrayPacks(store);
  }
  return std::nullopt;
}

