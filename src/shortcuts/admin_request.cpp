// Asks once per launcher path for administrator rights and starts the launcher elevated
// for the repairs that were refused.
#include <windows.h>
#include <shellapi.h>

#include "base/handles.h"
#include "base/log.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/wintext.h"
#include "shortcuts/shortcut_records.h"
#include "shortcuts/shortcut_steps.h"

namespace {
constexpr DWORD kHelperWaitMs = 20000;
constexpr DWORD kCancelledByUser = 1223;
}  // namespace

// Passes three gates before the prompt: the setting, the asked-before record for this launcher,
// and the test mode. The caller's thread then waits up to 20 seconds for the helper.
void requestAdminRepair(ShortcutContext& ctx) {
  const int items = ctx.counters.needsAdmin;
  if (readSettingInt(L"Launcher", L"LnkAskAdmin", 0) == 0) {
    logPrintf("lnk fix: %d item(s) keep the old name: they need admin rights (LnkAskAdmin=0: not asking)", items);
    return;
  }
  const std::wstring askedName = launcherValueName(ctx, L"admin-asked");
  std::wstring asked;
  if (registryText(ctx, askedName, &asked)) {
    logPrintf("lnk fix: %d item(s) need admin rights: asked once before, not again", items);
    return;
  }
  // Recorded before the prompt, so a refusal or a failed start also counts as having asked.
  setRegistryText(ctx, askedName, L"1");
  if (ctx.testMode()) {
    logPrintf("lnk fix: would ask once for admin rights now for %d item(s) (test: no UAC)", items);
    return;
  }
  logPrintf("lnk fix: asking once for admin rights (UAC) for %d item(s)", items);
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  // The first flag makes the shell return the process handle waited on below; the second
  // suppresses its error dialogs.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = exePath.c_str();
  info.lpParameters = L"--lnk-fix-admin";
  info.nShow = SW_HIDE;
  if (!ShellExecuteExW(&info) || !info.hProcess) {
    const DWORD error = GetLastError();
    logPrintf("lnk fix: admin helper not started: %s",
              error == kCancelledByUser ? "the player said no" : errorText(error).c_str());
    return;
  }
  UniqueHandle process(info.hProcess);
  HANDLE waits[2] = {process.get(), ctx.stopEvent};
  // Without a stop event the second slot is null and would fail the wait, so only the process is
  // counted.
  const DWORD count = ctx.stopEvent ? 2 : 1;
  DWORD exitCode = 0;
  // WAIT_OBJECT_0 is the process, slot 0. A stop request or the timeout takes the else branch,
  // where the helper runs on; only our handle to it is closed.
  if (WaitForMultipleObjects(count, waits, FALSE, kHelperWaitMs) == WAIT_OBJECT_0 &&
      GetExitCodeProcess(process.get(), &exitCode))
    logPrintf("lnk fix: admin helper exited with %lu", static_cast<unsigned long>(exitCode));
  else
    logPrintf("lnk fix: admin helper still running, not waiting");
}
