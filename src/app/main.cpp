// Entry point: fixes the game folder, opens the log, reads the command line and hands
// over to one run mode; every mode ends through exitProcess below. Main thread.
#include <windows.h>

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/instance_guard.h"
#include "app/modes.h"
#include "app/news_wiring.h"
#include "app/relaunch.h"
#include "base/log.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/sha256.h"
#include "base/wintext.h"
#include "formats/command_line_split.h"
#include "launch/shield.h"
#include "launch/system_check.h"
#include "shortcuts/shortcut_worker.h"
#include "ui/main_window.h"
#include "update/transfer/http.h"
#include "update/run/self_update.h"

namespace {

[[noreturn]] void exitProcess(int code) {
  logPrintf("exit %d", code);
  // ExitProcess ends other threads wherever they are, so the shortcut worker is stopped first.
  stopShortcutWorker(3000);
  ExitProcess(static_cast<UINT>(code));
}

void enterGameFolder() {
  initProcessPaths();
  // A copy is changed, so baseDir keeps its form without a trailing backslash: for a launcher in a
  // drive root, "D:" stays there while "D:\" becomes the current folder.
  std::wstring dir = baseDir;
  if (!dir.empty() && dir.back() == L':') dir += L'\\';  // the drive root, not its current folder
  SetCurrentDirectoryW(dir.c_str());
}

// Split here rather than by the shell library, which a console run would otherwise load.
std::vector<std::wstring> commandArguments() {
  std::vector<std::wstring> args = splitCommandLine(GetCommandLineW());
  // Needs at least one entry in the list, which the program name supplies.
  args.erase(args.begin());  // the program name
  return args;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // Comes first, because it sets up baseDir and the current folder that later steps build on.
  enterGameFolder();
  openLog();
  openSha256Provider();
  relaunchMarker = takeRelaunchMarker();

  const std::vector<std::wstring> args = commandArguments();
  const StartMode mode = chooseStartMode(args);
  const std::string commandLine = wideToUtf8(GetCommandLineW());

  // Each of these four modes ends the process in its case, before this function opens an HTTP
  // session or takes the guard. The two self-tests call ExitProcess directly, so they log no exit
  // line; the shortcut worker has not been started here yet.
  switch (mode.kind) {
    case StartKind::LanguageSelfTest:
      ExitProcess(static_cast<UINT>(runLanguageSelfTest()));
    case StartKind::IniSelfTest:
      ExitProcess(static_cast<UINT>(runIniSelfTest(mode.iniPath)));
    case StartKind::ShortcutTest:
      logPrintf("=== start: %s  [lnk-dir test]", commandLine.c_str());
      exitProcess(runShortcutTest(mode.folders));
    case StartKind::ElevatedRepair:
      logPrintf("=== start: %s  [lnk-fix-admin]", commandLine.c_str());
      exitProcess(runElevatedRepair());
    default:
      break;
  }

  if (mode.kind == StartKind::Preview) {
    previewMode = true;
    commandLineLocale = mode.locale;
    relaunchMarker.clear();  // a preview never counts as a relaunch
  } else {
    openHttpSession();
    setPortLookup(shieldPortFor);
  }

  logPrintf("=== start: %s%s", commandLine.c_str(), relaunchMarker.empty() ? "" : "  [relaunched]");
  std::wstring system;
  // A system that cannot run the game is only logged; the launcher goes on.
  const bool canRun64 = checkSystem(&system);
  logPrintf("system: %s%s", wideToUtf8(system).c_str(), canRun64 ? "" : " - cannot run the 64-bit game");
  if (!previewMode) deleteLeftoverOld();

  // The console modes take the guard themselves, so they leave before the window's guard below.
  if (mode.kind == StartKind::ConsoleUpdate) exitProcess(runConsoleMode(relaunchMarker, false, mode.predownload));
  if (mode.kind == StartKind::ConsoleRepair) exitProcess(runConsoleMode(relaunchMarker, true));
  loadCommonControls();  // before the shortcut and shield threads

  if (!previewMode) {
    // A relaunched launcher gives its predecessor up to 15000 ms per mutex to let go; any other
    // start does not wait. Finding the folder taken still ends with code 0.
    if (!acquireInstanceGuard(relaunchMarker.empty() ? 0 : 15000)) {
      logPrintf("another launcher is running in this directory");
      activateExistingWindow();
      exitProcess(0);
    }
    LauncherSettings startSettings;
    loadSettingsAndStartShield(startSettings);
    if (startSettings.localTest)
      logPrintf("LocalTest: existing desktop shortcuts left unchanged");
    else
      startShortcutWorker();
  }
  WindowHooks hooks;
  // relaunchSelf gives up the guard before it starts the child, so after a failed relaunch the
  // window has to call retakeGuard before it updates again.
  hooks.relaunch = [](const std::string& digest) { return relaunchSelf(digest, false); };
  hooks.retakeGuard = [] { return acquireInstanceGuard(0); };
  hooks.releaseGuard = releaseInstanceGuard;
  hooks.updateDone = signalUpdateDone;
  hooks.webNews = webNewsHooks();
  exitProcess(runLauncherWindow(instance, relaunchMarker, hooks));
}
