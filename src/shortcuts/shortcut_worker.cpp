// Placeholder until the shortcut repair lands: the modes log that they are not available.
#include "shortcuts/shortcut_worker.h"

#include "base/log.h"

void startShortcutWorker() {}
void stopShortcutWorker(unsigned long) {}
int runShortcutTest(const std::vector<std::wstring>& folders) {
  logPrintf("lnk fix: the shortcut repair test is not available in this build (%u folders)",
            static_cast<unsigned>(folders.size()));
  return 1;
}
int runElevatedRepair() {
  logPrintf("lnk fix: the elevated shortcut repair is not available in this build");
  return 1;
}
