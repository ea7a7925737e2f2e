// Placeholder until the window lands: window mode logs that it is not available.
#include "ui/main_window.h"

#include "base/log.h"
#include "base/process.h"

int runLauncherWindow(HINSTANCE, const std::string&) {
  logPrintf(previewMode ? "preview window is not available in this build"
                        : "launcher window is not available in this build");
  return 1;
}

bool activateExistingWindow() { return false; }
