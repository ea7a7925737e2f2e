// The launcher replacing its own executable: the launcher entry of the manifest, the
// ".new" download, the swap through ".old", and the clean-up of a later run.
// Runs on the update run's thread.
#pragma once
#include <windows.h>

#include <string>

#include "base/settings.h"
#include "formats/manifest.h"
#include "update/report/update_result.h"
#include "update/report/update_sink.h"

// The running executable's file name, UTF-8, lower-cased in ASCII.
std::string ownExeKey();
// The first entry flagged 'L', else the first whose key is ownExeKey(); -1 for none.
int findLauncherEntry(const PatchManifest& manifest);

// Nothing to go on with the run; otherwise its result: Failed, Cancelled or Replaced
// (result.relaunchDigest set).
PhaseResult runSelfUpdate(const LauncherSettings& settings, const PatchManifest& manifest, IUpdateSink& sink,
                  HANDLE cancel, bool allowSelfUpdate, const std::string& relaunchedFor, UpdateResult& result);

void deleteLeftoverOld();

// After the replaced launcher could not be started: the ".old" copy (this running
// program) goes back to the launcher's path over the new file. False with error when not.
bool putBackOldLauncher(std::string& error);
