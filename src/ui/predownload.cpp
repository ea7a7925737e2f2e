#include "ui/predownload.h"

#include <atomic>
#include <thread>

#include "base/files.h"
#include "base/log.h"
#include "base/process.h"
#include "base/wintext.h"
#include "formats/staging_plan.h"
#include "launch/game_process.h"
#include "ui/ui_text.h"
#include "ui/window_state.h"
#include "update/run/staging.h"

namespace {

struct PredownloadJob {
  std::shared_ptr<WorkerShared> shared;
  LauncherSettings settings;
  std::shared_ptr<const InstalledRelease> installed;
  HANDLE stop = nullptr;  // the window's, which outlives the worker (stopPredownload waits)
};

// The player asked for no pre-download while playing, and the game runs from here.
bool gameHolds(const LauncherSettings& settings) { return !settings.predownloadWhilePlaying && isGameRunningHere(); }

// One pass of the pre-download, cut short when the window stops it or the game starts.
StagingOutcome stageOnce(const PredownloadJob& job, const StagingProgress& report) {
  UniqueHandle cut(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!cut) return StagingOutcome::NotFetched;  // not Cancelled: the worker would try again at once
  std::atomic<bool> ended(false);
  std::thread watch([&] {
    while (!ended)
      if (WaitForSingleObject(job.stop, 1000) == WAIT_OBJECT_0 || gameHolds(job.settings)) {
        SetEvent(cut.get());
        return;
      }
  });
  const StagingOutcome outcome = stageUpcomingRelease(job.settings, *job.installed, cut.get(), report);
  ended = true;
  watch.join();
  return outcome;
}

DWORD WINAPI predownloadWorker(void* parameter) {
  std::unique_ptr<PredownloadJob> job(static_cast<PredownloadJob*>(parameter));
  GuiSink sink(job->shared->channel);
  const StagingProgress report = [&sink](int64_t version, uint64_t done, uint64_t total) {
    sink.predownload(version, done, total);
  };
  for (;;) {
    bool paused = false;
    while (gameHolds(job->settings)) {
      if (!paused) logPrintf("pre-download paused while the game runs");
      paused = true;
      if (waitOrSleep(job->stop, 2000)) return 0;
    }
    const StagingOutcome outcome = stageOnce(*job, report);
    if (outcome == StagingOutcome::Cancelled && !isSignalled(job->stop)) continue;  // the game held it
    // Not staged whole: its line must not stand as if it were still fetching.
    if (outcome != StagingOutcome::Staged) sink.predownload(-1, 0, 0);
    return 0;
  }
}

}  // namespace

void startPredownload(LauncherWindow& w, std::shared_ptr<const InstalledRelease> installed) {
  if (previewMode || !installed || w.predownload.thread) return;
  if (!w.predownload.stop) w.predownload.stop.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!w.predownload.stop) return;
  ResetEvent(w.predownload.stop.get());
  auto job = std::make_unique<PredownloadJob>();
  job->shared = w.shared;
  job->settings = w.settings;
  job->installed = std::move(installed);
  job->stop = w.predownload.stop.get();
  w.predownload.thread.reset(CreateThread(nullptr, 0, predownloadWorker, job.get(), 0, nullptr));
  if (!w.predownload.thread) {
    logPrintf("pre-download: CreateThread failed: %s", errorText(GetLastError()).c_str());
    return;
  }
  job.release();
}

void leavePredownload(LauncherWindow& w, unsigned long waitMs) {
  if (!w.predownload.thread) return;
  SetEvent(w.predownload.stop.get());
  if (WaitForSingleObject(w.predownload.thread.get(), waitMs) == WAIT_OBJECT_0) {
    w.predownload.thread.reset();
    return;
  }
  logPrintf("pre-download still busy at exit; leaving it (it goes on at the next start)");
  w.predownload.stop.release();  // the thread still waits on it
  w.predownload.thread.reset();
}

void stopPredownload(LauncherWindow& w) {
  if (!w.predownload.thread) return;
  SetEvent(w.predownload.stop.get());
  WaitForSingleObject(w.predownload.thread.get(), INFINITE);
  w.predownload.thread.reset();
  Locked hold(w.shared->channel.lock);
  w.shared->channel.reported.predownloadVersion = -1;
}

std::wstring predownloadSentence(const UpdateProgress& p) {
  if (p.predownloadVersion < 0 || p.predownloadDone >= p.predownloadTotal) return std::wstring();
  const std::wstring version = utf8ToWide(std::to_string(p.predownloadVersion));
  const std::wstring left = utf8ToWide(megabytesLeft(p.predownloadDone, p.predownloadTotal));
  const std::wstring share = std::to_wstring(predownloadPercent(p.predownloadDone, p.predownloadTotal)) + L"%";
  return formatWide(uiText(L"正在预下载版本 %ls：%ls，剩余 %ls"), version.c_str(), share.c_str(), left.c_str());
}
