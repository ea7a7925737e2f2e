// The settings as a run mode takes them: loaded, and the game shield started for its
// address. Main thread.
#include "app/modes.h"
#include "base/process.h"
#include "base/settings.h"
#include "launch/shield.h"

void loadSettingsAndStartShield(LauncherSettings& settings) {
  loadSettings(settings);
  if (!previewMode && isShieldAddress(settings.host)) startShield();
}
