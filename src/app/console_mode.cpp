// The console update ("/update-only"): one update run without a window, for scripts and
// servers, ending with "RESULT OK" or "RESULT FAILED". "/repair" is the same run trusting
// no cached digest, with a summary of what it found. Main thread.
#include "app/console_sink.h"
#include "app/instance_guard.h"
#include "app/modes.h"
#include "app/relaunch.h"
#include "base/log.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/wintext.h"
#include "launch/game_process.h"
#include "update/run/self_update.h"
#include "update/run/staging.h"
#include "update/run/update_run.h"

int runConsoleMode(const std::string& marker, bool repair, bool predownload) {
  attachConsole();
  consolePrintf("KVLauncher %s in %s%s", repair ? "/repair" : "/update-only", wideToUtf8(baseDir).c_str(),
                marker.empty() ? "" : " (relaunched)");

  // A relaunched launcher waits for the old one to let go of the folder.
  if (!acquireInstanceGuard(marker.empty() ? 0 : 15000)) {
    consolePrintf("ERROR: another KVLauncher is running in this directory");
    consolePrintf("RESULT FAILED");
    return 1;
  }

  LauncherSettings settings;
  loadSettingsAndStartShield(settings);
  if (settings.localTest) {
    consolePrintf("LocalTest: independent client files retained; updates skipped");
    releaseInstanceGuard();
    return 0;
  }
  consolePrintf("server %s:%d", wideToUtf8(settings.host).c_str(), settings.port);

  ConsoleSink sink;  // one throttle across every run of the loop
  ConsoleUpdateSteps steps;
  std::shared_ptr<const InstalledRelease> installed;
  steps.run = [&](bool allowSelfUpdate, UpdateResult& result) {
    const RunResult code = runUpdate(settings, sink, nullptr, isGameRunningHere, allowSelfUpdate, marker, result, repair);
    installed = result.installed;
    if (repair && code != RunResult::Replaced) consolePrintf("%s", repairSummaryLine(result.repair).c_str());
    return code;
  };
  steps.relaunchAndWait = relaunchSelfAndWait;
  steps.putBackOld = putBackOldLauncher;
  steps.retakeGuard = [] { return acquireInstanceGuard(0); };
  steps.print = [](const std::string& line) { consolePrintf("%s", line.c_str()); };

  const ConsoleUpdateOutcome outcome = runConsoleUpdate(steps, settings.autoUpdateLauncher);
  if (outcome.kind == ConsoleUpdateOutcome::Relaunched) return outcome.code;
  const bool good = outcome.kind == ConsoleUpdateOutcome::Finished && outcome.code == 0;
  // Whatever comes of it, the update's result stands.
  if (good && predownload && installed) stageUpcomingRelease(settings, *installed, nullptr);
  releaseInstanceGuard();
  if (good) {
    consolePrintf("RESULT OK");
    return 0;
  }
  consolePrintf("RESULT FAILED");
  return 1;
}
