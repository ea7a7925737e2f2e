#include "app/modes.h"
#include "base/log.h"
#include "base/process.h"
#include "base/wintext.h"

// The console update arrives with the update run; until then the switch says so.
int runConsoleMode(const std::string& marker) {
  attachConsole();
  consolePrintf("KVLauncher /update-only in %s%s", wideToUtf8(baseDir).c_str(),
                marker.empty() ? "" : " (relaunched)");
  consolePrintf("ERROR: the console update is not available in this build");
  consolePrintf("RESULT FAILED");
  return 1;
}
