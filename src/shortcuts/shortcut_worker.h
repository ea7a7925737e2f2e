// The background repair of shortcuts, icons and the uninstall entry, and its two
// switch-selected modes. Started and stopped by the main thread.
#pragma once
#include <string>
#include <vector>

void startShortcutWorker();
void stopShortcutWorker(unsigned long waitMs);
int runShortcutTest(const std::vector<std::wstring>& folders);
int runElevatedRepair();
