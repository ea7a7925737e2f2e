/*
 * Compares the SHA-256 of the running executable with the manifest's launcher entry and, when they
 * differ, brings the new file to ".new" beside the executable and swaps it in by two renames. The
 * new file comes from the staged copy, else from a delta against the running executable, else from
 * a full download with retries. The swap leaves the running program under ".old", which
 * deleteLeftoverOld removes and putBackOldLauncher can move back. These steps derive their file
 * names from the shared exePath, so the suffixes must stay the same across them.
 */
#include "update/run/self_update.h"

#include "base/files.h"
#include "base/log.h"
#include "base/process.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/wintext.h"
#include "update/delta/delta_fetch.h"
#include "update/transfer/download.h"
#include "update/transfer/retry.h"
#include "update/run/staging_take.h"

std::string ownExeKey() {
  // Either separator may come last, and a path without one is taken whole: C:\Game\Play.EXE gives
  // play.exe.
  const size_t cut = exePath.find_last_of(L"\\/");
  return asciiLower(wideToUtf8(cut == std::wstring::npos ? exePath : exePath.substr(cut + 1)));
}

int findLauncherEntry(const PatchManifest& manifest) {
  // Two passes, so that a flagged entry wins over an earlier one that only matches by name: with
  // play.exe at 0 and a flagged entry at 1, the result is 1.
  for (size_t i = 0; i < manifest.files.size(); ++i)
    if (manifest.files[i].isLauncher) return static_cast<int>(i);
  const std::string key = ownExeKey();
  for (size_t i = 0; i < manifest.files.size(); ++i)
    if (manifest.files[i].key == key) return static_cast<int>(i);
  return -1;
}

namespace {

RunResult fail(IUpdateSink& sink, const Failure& failure) {
  sink.failed(UpdateStatus::SelfUpdateFailed, 0, 0, failure);
  return RunResult::Failed;
}

// The running launcher moved to ".old" and the new one to its place; when the second move
// fails, the first is undone so that the folder keeps a launcher.
RunResult swapInNewLauncher(IUpdateSink& sink, const ManifestFile& entry, const std::wstring& newPath,
                            const std::wstring& oldPath, UpdateResult& result) {
  // The result is not checked: usually there is no such file, and the move below reports one that
  // still stands in the way.
  DeleteFileW(oldPath.c_str());
  // Windows lets a running executable be renamed but not overwritten, so it has to leave its path
  // before the new file can take it.
  if (!MoveFileExW(exePath.c_str(), oldPath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::string error = "rename running exe: " + errorText(GetLastError());
    logPrintf("self-update: %s", error.c_str());
    return fail(sink, Failure{Trouble::LocalDisk, error});
  }
  if (MoveFileExW(newPath.c_str(), exePath.c_str(), MOVEFILE_WRITE_THROUGH)) {
    logPrintf("self-update: exe replaced (old one is %s)", wideToUtf8(oldPath).c_str());
    // The digest that runSelfUpdate compares with relaunchedFor, which keeps a relaunch from
    // repeating itself.
    result.relaunchDigest = entry.sha256;
    return RunResult::Replaced;
  }
  // The error text is taken before the logging and the rollback, whose own calls can change the
  // last error.
  std::string error = "rename .new: " + errorText(GetLastError());
  logPrintf("self-update: %s; rolling back", error.c_str());
  if (!MoveFileExW(oldPath.c_str(), exePath.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const std::string cause = errorText(GetLastError());
    logPrintf("self-update: cannot put %s back: %s; the launcher is there under that name",
              wideToUtf8(oldPath).c_str(), cause.c_str());
    error += "; the old launcher is left as " + wideToUtf8(oldPath) + " (" + cause + ")";
  }
  return fail(sink, Failure{Trouble::LocalDisk, error});
}

}  // namespace

PhaseResult runSelfUpdate(const LauncherSettings& settings, const PatchManifest& manifest, IUpdateSink& sink,
                  HANDLE cancel, bool allowSelfUpdate, const std::string& relaunchedFor, UpdateResult& result) {
  const int index = findLauncherEntry(manifest);
  if (index < 0 || !allowSelfUpdate) return std::nullopt;
  const ManifestFile& entry = manifest.files[static_cast<size_t>(index)];
  const std::wstring newPath = exePath + L".new";
  const std::wstring oldPath = exePath + L".old";

  std::string own;
  // Without its own digest the launcher cannot tell whether it is outdated, so the run goes on
  // with the present one instead of failing.
  if (!hashFileSha256(exePath, own, cancel)) {
    logPrintf("cannot hash own exe: %s", errorText(GetLastError()).c_str());
    return std::nullopt;
  }
  // The running launcher is already the manifest's, so a ".new" left by an earlier attempt has no
  // more use.
  if (own == entry.sha256) {
    for (const std::wstring& stale : {newPath, newPath + L".kvctl"})
      if (getFileInfo(stale) && DeleteFileW(stale.c_str())) logPrintf("deleted stale %s", wideToUtf8(stale).c_str());
    return std::nullopt;
  }
  // Stops an endless loop: if a relaunch for digest A still runs a file with digest B, replacing
  // it again would only relaunch again. A manifest that names a third digest C passes this test
  // and is tried.
  if (relaunchedFor == entry.sha256) {
    logPrintf("relaunched for %s but the running exe still differs; skipping self-update", entry.sha256.c_str());
    return std::nullopt;
  }
  logPrintf("self-update: running %s, manifest %s (%s)", own.c_str(), entry.sha256.c_str(), entry.path.c_str());
  sink.status(UpdateStatus::UpdatingLauncher, 0, 0, entry.path);

  // Staged by a pre-download: no second download.
  if (takeStagedLauncher(entry, newPath, cancel)) return swapInNewLauncher(sink, entry, newPath, oldPath, result);
  // A step that was cancelled can look like one that found nothing, so the signal is tested before
  // the next source is tried.
  if (isSignalled(cancel)) return RunResult::Cancelled;
  const DeltaResult delta = fetchByDelta(settings, entry, exePath, newPath, cancel, [&](uint64_t done, uint64_t total) {
    sink.progress(ProgressKind::Download, done, total);
  });
  if (isSignalled(cancel)) return RunResult::Cancelled;
  // Only NotUsed leads to the full download; any other result goes on to the swap.
  if (delta == DeltaResult::NotUsed) {
    // Lives outside the lambdas because the retry message and the final failure both read the
    // latest attempt.
    TransferResult last;
    const RetryEnd end = retryUntilDone(
        {cancel},
        [&] {
          last = downloadFile(settings, entry, newPath, cancel,
                              [&](uint64_t bytes) { sink.progress(ProgressKind::Download, bytes, entry.size); },
                              nullptr, !settings.dlHost.empty());
          return verdictOf(last);
        },
        [&](int retry) { logPrintf("self-update retry %d/%d after: %s", retry, kMaxRetries, last.text.c_str()); });
    if (end == RetryEnd::Cancelled) return RunResult::Cancelled;
    if (end != RetryEnd::Done) {
      logPrintf("self-update download failed: %s", last.text.c_str());
      return fail(sink, failureOf(last));
    }
  }
  return swapInNewLauncher(sink, entry, newPath, oldPath, result);
}

void deleteLeftoverOld() {
  const std::wstring oldPath = exePath + L".old";
  if (!getFileInfo(oldPath)) return;
  // Windows refuses the deletion while a program still runs from that file; this is only logged,
  // and a later call can try again.
  if (DeleteFileW(oldPath.c_str()))
    logPrintf("deleted leftover %s", wideToUtf8(oldPath).c_str());
  else
    logPrintf("cannot delete %s yet: %s", wideToUtf8(oldPath).c_str(), errorText(GetLastError()).c_str());
}

bool putBackOldLauncher(std::string& error) {
  const std::wstring oldPath = exePath + L".old";
  // Unlike the moves in swapInNewLauncher, this one has to replace a file, since the new launcher
  // now stands at exePath.
  if (MoveFileExW(oldPath.c_str(), exePath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    logPrintf("self-update: the new launcher does not start; %s is back", wideToUtf8(oldPath).c_str());
    return true;
  }
  error = errorText(GetLastError());
  logPrintf("self-update: cannot put %s back: %s", wideToUtf8(oldPath).c_str(), error.c_str());
  return false;
}
