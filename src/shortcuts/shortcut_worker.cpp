/*
 * Runs the shortcut repair on a background thread of the launcher, or as a single pass on the
 * calling thread for the two switch modes. The thread prepares the context, waits briefly, scans,
 * refreshes the icons and then sleeps until an update or the stop is signalled. Each step goes
 * through the one StepGuard, so a crash ends the thread's loop and keeps later starts from doing
 * anything. The worker pointer has no lock, so starting and stopping belong on the same thread;
 * signalUpdateDone reads an atomic handle instead.
 */
#include "shortcuts/shortcut_worker.h"

#include <windows.h>
#include <objbase.h>

#include <atomic>

#include "base/handles.h"
#include "base/log.h"
#include "base/wintext.h"
#include "shortcuts/shortcut_context.h"
#include "shortcuts/shortcut_steps.h"
#include "shortcuts/step_guard.h"

namespace {

constexpr DWORD kFirstWaitMs = 2000;
constexpr DWORD kTestVariableUnits = 1024;

// Owns the events, the thread handle and all that the thread works on. It may be freed only when
// the thread was never created or has ended; the context merely borrows stopEvent.
struct Worker {
  UniqueHandle stopEvent;
  UniqueHandle updateDoneEvent;
  UniqueHandle thread;
  ShortcutContext ctx;
  std::vector<TestFolderPiece> testFolders;
  ShortcutMode mode = ShortcutMode::Normal;
};

Worker* worker = nullptr;  // set by the main thread before the window exists
std::atomic<HANDLE> updateDoneSignal{nullptr};
// One for the process: a fault in any step ends the repair for good.
StepGuard steps;

DWORD WINAPI workerMain(void* param) {
  Worker& w = *static_cast<Worker*>(param);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ShortcutContext& ctx = w.ctx;
  ctx.stopEvent = w.stopEvent.get();
  bool broken = steps.run([&] { prepareShortcuts(ctx, w.mode, w.testFolders); }) == StepOutcome::Crash;
  // The wait is both the start delay and a stop check: only a timeout, two seconds without a stop,
  // lets the scan begin.
  if (!broken && WaitForSingleObject(w.stopEvent.get(), kFirstWaitMs) == WAIT_TIMEOUT) {
    broken = steps.run([&] { runScanPass(ctx); }) == StepOutcome::Crash;
    if (!broken && !ctx.closing()) broken = steps.run([&] { refreshIcons(ctx); }) == StepOutcome::Crash;
  }
  // Stop comes first because the wait reports the lowest signalled index, so it wins when both
  // events are set.
  HANDLE events[2] = {w.stopEvent.get(), w.updateDoneEvent.get()};
  while (!broken) {
    const DWORD woke = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (woke != WAIT_OBJECT_0 && woke != WAIT_OBJECT_0 + 1) break;
    // Runs for the stop as well, so icons get a last refresh before the loop ends;
    // stopShortcutWorker's waiting time has to cover it.
    broken = steps.run([&] { refreshIcons(ctx); }) == StepOutcome::Crash;
    if (woke == WAIT_OBJECT_0) break;
  }
  // Balances only a successful initialisation. After a crash COM is left as it is, since a step
  // may have been cut off while using it.
  if (SUCCEEDED(com) && !broken) CoUninitialize();
  return 0;
}

// Set at all (even empty) means the test mode: the real folders are never touched then.
// The value counts up to its first 1023 units.
bool testVariable(std::wstring* value) {
  std::vector<wchar_t> buffer(kTestVariableUnits);
  // An empty value and a missing one both return 0 and differ only in the last error, so an old
  // error must not be left standing.
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(L"KVLAUNCHER_LNK_TEST", buffer.data(), kTestVariableUnits);
  if (n == 0) return GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  // Here n is the size needed, so the value is read again in full and then cut to 1023 units
  // below.
  if (n >= kTestVariableUnits) {
    buffer.resize(n);
    n = GetEnvironmentVariableW(L"KVLAUNCHER_LNK_TEST", buffer.data(), n);
    // The variable grew between the two calls: the list counts as empty, but the test mode stays
    // on.
    if (n >= buffer.size()) n = 0;
  }
  value->assign(buffer.data(), n < kTestVariableUnits ? n : kTestVariableUnits - 1);
  return true;
}

// One pass on the calling thread, for the two switch modes.
int runPassHere(ShortcutMode mode, const std::vector<TestFolderPiece>& testFolders, bool refresh) {
  if (steps.broken()) return 1;
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ShortcutContext ctx;
  StepOutcome outcome = steps.run([&] { prepareShortcuts(ctx, mode, testFolders); });
  if (outcome == StepOutcome::Done) outcome = steps.run([&] { runScanPass(ctx); });
  if (outcome != StepOutcome::Crash && refresh) {
    if (steps.run([&] { refreshIcons(ctx); }) == StepOutcome::Crash) outcome = StepOutcome::Crash;
  }
  // 0 needs both steps done and nothing left over in the pass; a crash while refreshing also gives
  // 1.
  const int result = outcome == StepOutcome::Done ? shortcutPassResult(ctx) : 1;
  if (SUCCEEDED(com) && outcome != StepOutcome::Crash) CoUninitialize();
  return result;
}

}  // namespace

void startShortcutWorker() {
  if (worker || steps.broken()) return;
  auto* w = new Worker;
  std::wstring list;
  if (testVariable(&list)) {
    w->mode = ShortcutMode::Test;
    w->testFolders = parseTestFolders(list);
  }
  // Manual reset, so once set it stays set for the first wait, the loop and each closing() check.
  w->stopEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // Resets itself when the thread wakes; several signals before that lead to one refresh.
  w->updateDoneEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!w->stopEvent || !w->updateDoneEvent) {
    delete w;
    return;
  }
  HANDLE thread = CreateThread(nullptr, 0, &workerMain, w, 0, nullptr);
  if (!thread) {
    logPrintf("lnk fix: CreateThread failed: %s", errorText(GetLastError()).c_str());
    delete w;
    return;
  }
  w->thread.reset(thread);
  // Published only once the thread exists, so a failed start leaves both globals null and can be
  // tried again.
  worker = w;
  updateDoneSignal = w->updateDoneEvent.get();
}

void signalUpdateDone() {
  HANDLE event = updateDoneSignal.load();
  if (event) SetEvent(event);
}

void stopShortcutWorker(unsigned long waitMs) {
  Worker* w = worker;
  if (!w) return;
  SetEvent(w->stopEvent.get());
  if (WaitForSingleObject(w->thread.get(), waitMs) == WAIT_TIMEOUT) {
    logPrintf("lnk fix: still busy at exit, left after %lu ms", waitMs);
    return;  // the worker still uses its state; the process ends anyway
  }
  // Cleared before the delete closes the event, so later signals find null and do nothing.
  updateDoneSignal = nullptr;
  worker = nullptr;
  delete w;
}

int runShortcutTest(const std::vector<std::wstring>& folders) {
  std::vector<TestFolderPiece> pieces;
  for (const std::wstring& folder : folders)
    if (!folder.empty()) pieces.push_back(parseTestFolder(folder));
  // With no usable folder the list is empty, and the test mode then searches nothing instead of
  // falling back to the real folders.
  return runPassHere(ShortcutMode::Test, pieces, true);
}

int runElevatedRepair() { return runPassHere(ShortcutMode::Elevated, {}, false); }
