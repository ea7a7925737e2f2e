#include "update/run/staging_take.h"

#include <map>

#include "base/files.h"
#include "base/handles.h"
#include "base/log.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/wintext.h"
#include "packs/packing.h"
#include "update/transfer/download.h"
#include "update/fetch/scheduler.h"
#include "update/run/staging.h"

namespace {

// The staged copy of file's content, proven by its digest; empty when there is none or it
// is not that content (then it goes: no release can use it).
std::wstring provenStagedCopy(const ManifestFile& file, HANDLE cancel) {
  const std::wstring staged = stagedPath(file.sha256);
  uint64_t size = 0;
  if (!isPlainFile(staged, &size)) return std::wstring();
  std::string digest;
  if (size == file.size && hashFileSha256(staged, digest, cancel) && digest == file.sha256) return staged;
  if (isSignalled(cancel)) return std::wstring();
  logPrintf("staged %s/%s is not that content; deleted", kStagingFolder, file.sha256.c_str());
  DeleteFileW(staged.c_str());
  return std::wstring();
}

// The staged copy into file's place: moved, or (keepStaged) copied through the file's
// download temporary so that the staged copy stays for another entry.
bool placeStaged(const ManifestFile& file, const std::wstring& staged, bool keepStaged) {
  const std::wstring finalPath = baseDirPathAscii(file.path);
  std::string error;
  if (!refuseLinks(file.path, {finalPath}, error)) return false;
  if (!ensureParentDir(finalPath)) {
    logPrintf("cannot take %s from the pre-download: %s", file.path.c_str(), errorText(GetLastError()).c_str());
    return false;
  }
  std::wstring source = staged;
  if (keepStaged) {
    source = downloadTempPath(file, false);
    // Flushed as a download is before it is named done: its cache entry is trusted.
    if (!CopyFileW(staged.c_str(), source.c_str(), FALSE) || !flushFileAt(source)) {
      logPrintf("cannot take %s from the pre-download: copy: %s", file.path.c_str(), errorText(GetLastError()).c_str());
      DeleteFileW(source.c_str());
      return false;
    }
  }
  bool kept = false;
  if (placeDownloadedFile(source, finalPath, file.keepLocal, kept, error)) return true;
  logPrintf("cannot take %s from the pre-download: %s", file.path.c_str(), error.c_str());
  if (keepStaged) DeleteFileW(source.c_str());
  return false;
}

// Packed content goes from its proven staged copy into the packs (the pass saves the index
// that names it, as for a download); the staged copy is no longer needed then.
bool packStaged(UpdateRun& run, const ManifestFile& file) {
  if (shareExistingContent(run.store, file.path, file, file.size)) return true;
  const std::wstring staged = stagedPath(file.sha256);
  if (!isPlainFile(staged)) return false;
  UniqueHandle checked;
  std::string error;
  if (!checkPackSource(file, file.size, staged, run.cancel, checked, error)) {
    if (isSignalled(run.cancel)) return false;
    logPrintf("staged %s/%s is not that content (%s); deleted", kStagingFolder, file.sha256.c_str(), error.c_str());
    DeleteFileW(staged.c_str());
    return false;
  }
  if (packCheckedSource(run.store, file.path, file, file.size, checked.get(), run.cancel, error)) return true;
  logPrintf("cannot take %s from the pre-download into the packs: %s", file.path.c_str(), error.c_str());
  return false;
}

// Staged content is moved and deleted: never through a link (Ini or the staging folder).
bool stagingUsable() {
  std::string error;
  return refuseLinks(kStagingFolder, {stagedPath("x")}, error);
}

// What the window must take up again when such a file comes, as a download would say.
void noteTaken(UpdateRun& run, const ManifestFile& file) {
  if (startsWith(file.key, "image/autopatch/")) run.result.skinImagesUpdated = true;
  if (file.key == "printscreenlist.txt") run.result.screenListUpdated = true;
}

}  // namespace

bool takeStagedFile(const ManifestFile& file, HANDLE cancel) {
  if (listStagedFiles().empty() || !stagingUsable()) return false;
  const std::wstring staged = provenStagedCopy(file, cancel);
  if (staged.empty() || !placeStaged(file, staged, false)) return false;
  logPrintf("taken from the pre-download: %s (%llu bytes)", file.path.c_str(),
            static_cast<unsigned long long>(file.size));
  return true;
}

bool takeStagedLauncher(const ManifestFile& entry, const std::wstring& newPath, HANDLE cancel) {
  if (listStagedFiles().empty() || !stagingUsable()) return false;
  const std::wstring staged = provenStagedCopy(entry, cancel);
  std::string error;
  if (staged.empty() || !refuseLinks(entry.path, {newPath}, error)) return false;
  if (!MoveFileExW(staged.c_str(), newPath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    logPrintf("cannot take %s from the pre-download: %s", entry.path.c_str(), errorText(GetLastError()).c_str());
    return false;
  }
  logPrintf("taken from the pre-download: %s (%llu bytes)", entry.path.c_str(),
            static_cast<unsigned long long>(entry.size));
  return true;
}

void takeStagedContent(UpdateRun& run) {
  if (listStagedFiles().empty() || !stagingUsable()) return;
  const PatchManifest& manifest = run.manifest;
  std::map<std::string, size_t> usesLeft;  // entries to fetch per content
  for (size_t i : run.plan.toDownload) ++usesLeft[manifest.files[i].sha256];
  std::vector<size_t> still;
  uint32_t taken = 0;
  uint64_t bytes = 0;
  for (size_t i : run.plan.toDownload) {
    const ManifestFile& file = manifest.files[i];
    const bool last = --usesLeft[file.sha256] == 0;
    if (run.packsInUse && isPackable(file)) {
      if (packStaged(run, file)) {
        noteTaken(run, file);
        ++taken;
        bytes += file.size;
      } else {
        still.push_back(i);
      }
      continue;
    }
    const std::wstring staged = provenStagedCopy(file, run.cancel);
    if (staged.empty() || !placeStaged(file, staged, !last)) {
      still.push_back(i);
      continue;
    }
    HashCacheEntry entry;
    if (!file.keepLocal && getFileInfo(baseDirPathAscii(file.path), &entry.size, &entry.lastWriteTime)) {
      entry.sha256 = file.sha256;
      entry.path = file.path;
      run.plan.newCache[file.key] = entry;
    }
    noteTaken(run, file);
    ++taken;
    bytes += file.size;
  }
  if (taken)
    logPrintf("taken from the pre-download: %u files, %llu bytes; %u files left to fetch", taken,
              static_cast<unsigned long long>(bytes), static_cast<unsigned>(still.size()));
  run.plan.toDownload = still;
  // What this release names and holds in place already is of no further use staged.
  std::map<std::string, bool> named;
  for (const ManifestFile& file : manifest.files) named[file.sha256] = true;
  for (size_t i : still) named[manifest.files[i].sha256] = false;
  for (const StagedName& item : listStagedFiles()) {
    const auto it = named.find(item.name);
    if (it != named.end() && it->second && DeleteFileW(stagedPath(item.name).c_str()))
      logPrintf("deleted staged %s/%s: in place already", kStagingFolder, item.name.c_str());
  }
}
