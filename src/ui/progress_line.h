// What the window says about a run beyond its status words: the figures beside the status
// (bytes, speed, time left), the share done by the bar, a pending retry with its
// countdown, and after a failure what happened and what the player can try. Window thread.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "formats/progress_readout.h"
#include "ui/gui_sink.h"
#include "update/report/update_result.h"

// The measured phase the window is watching, with its speed and a steady time left.
struct ProgressView {
  RateMeter meter;
  UpdateStatus status = UpdateStatus::Checking;
  ProgressKind kind = ProgressKind::Work;
  uint64_t total = 0;
  bool sampled = false;
  uint64_t lastSample = 0;
  double rate = 0;
  bool knowLeft = false;
  uint64_t secondsLeft = 0;
  uint64_t phaseStart = 0;  // the tick the phase began at
  RunShare share;           // the bar's share; a Retry's run continues it
  UpdateStatus lastStatus = UpdateStatus::Checking;
};

// Takes in a fresh copy of the reports at tick (milliseconds, monotonic).
void observeProgress(ProgressView& view, const UpdateProgress& p, uint64_t tickMs);

// "33.4 / 300.0 MB · 2.8 MB/s · 1:35 left" while bytes are counted; the installed size
// when complete; empty otherwise.
std::wstring progressFigures(const ProgressView& view, const UpdateProgress& p);
// "11%" by the bar while a phase is measured, "100%" when complete; else empty.
std::wstring progressShare(const ProgressView& view, const UpdateProgress& p);
// The bar's fill, in pixels of the trough.
int progressBarWidth(const ProgressView& view, const UpdateProgress& p);

// The version after "Version: ": the report's label, else its number; before a report "--",
// and the number recorded as installed once the release is late (retrying or failed), so
// that a labelled release does not first show as a bare number.
std::wstring versionShown(const UpdateProgress& p, int64_t installedVersion);

// A repair run's result in plain words: "2 damaged files and 1 missing file repaired." A
// file the manifest has and the folder lacks (deleted) counts as missing; a damaged pack
// entry as a damaged file.
std::wstring repairResultText(const RepairSummary& r);

// What a failure asks of the player, from its trouble alone (None: no failure).
enum class FailureAdvice {
  None, CheckNetwork, ServerMissingFiles, ServerBusy, NothingToFix, CheckDisk, TryLater, FreeDiskSpace
};
FailureAdvice failureAdvice(Trouble trouble);
bool isFailure(UpdateStatus status);

// The status words, then the failure's advice, joined by " · "; while a retry is pending,
// what the last attempt ran into in the player's words, then the retry ("retrying: attempt
// 2/8 in 4 s"). now is GetTickCount's.
std::wstring statusSentence(const UpdateProgress& p, DWORD now);
// True while a retry countdown runs (the window redraws it every second and offers to
// retry at once).
bool retryCounting(const UpdateProgress& p, DWORD now);
// The technical cause for the tooltip: the failure's text or the retried error; empty when none.
std::string technicalCause(const UpdateProgress& p);
