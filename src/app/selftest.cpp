#include "app/modes.h"
#include "base/log.h"

// The INI self-tests arrive with the INI merge; until then they report so and fail.
int runLanguageSelfTest() {
  attachConsole();
  consolePrintf("language selftest: not available in this build");
  return 1;
}

int runIniSelfTest(const std::wstring&) {
  attachConsole();
  consolePrintf("ini selftest: not available in this build");
  return 1;
}
