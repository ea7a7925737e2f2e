// The background repair of shortcuts, icons and the uninstall entry, and its two
// switch-selected modes. The main thread starts and stops the worker; the window signals
// it after each update run; the worker's state is its own.
#pragma once
#include <string>
#include <vector>

// Starts the worker once (test mode when KVLAUNCHER_LNK_TEST names folders).
void startShortcutWorker();
// Wakes the worker for an icon refresh; does nothing without a worker.
void signalUpdateDone();
// Tells the worker to stop and waits at most waitMs for it.
void stopShortcutWorker(unsigned long waitMs);

// The test switch over the folders given, and the elevated repair: one pass on the calling
// thread. 0 when the pass finished with nothing failed, refused or given up and every
// folder listed; else 1.
int runShortcutTest(const std::vector<std::wstring>& folders);
int runElevatedRepair();
