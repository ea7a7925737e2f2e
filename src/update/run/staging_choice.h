// The upcoming release in the forms this player's update will take, so that a pre-download
// fetches only what patch day needs: the launcher's build only when it replaces itself
// ([Launcher] AutoUpdateLauncher), the voice packs not installed left out, the groups
// chosen standard rewritten into their standard forms from the upcoming release's own
// KVStd.idx (read from the folder when the installed one is that file, else staged first).
// Update thread.
#pragma once
#include <windows.h>

#include <set>
#include <string>

#include "base/settings.h"
#include "formats/manifest.h"
#include "update/report/update_result.h"

// The standard forms the choice put into the release: a server without one is no failure
// of the pre-download (the update then fetches the HD form).
struct StagingForms {
  std::set<std::string> standard;
};

enum class ChoiceOutcome {
  Applied,     // upcoming is in the player's forms (every file in HD when its KVStd.idx is unusable)
  NotFetched,  // its KVStd.idx could not be fetched: the next run tries again
  Cancelled,
};

ChoiceOutcome applyStagingChoice(const LauncherSettings& settings, const ContentChoice& choice,
                                 PatchManifest& upcoming, StagingForms& forms, HANDLE cancel);
