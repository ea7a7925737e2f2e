// The pre-download of an upcoming release: after an update that ended well, /upcoming is
// fetched and trusted by the rules of the live manifest (a good signature, a version above
// the one installed here), and its content is fetched by digest into the staging folder
// Ini/KVStage/ by the download pass, never touching a file of the installed release; a
// later update takes what it finds there (staging_take.h). Update thread.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/settings.h"
#include "formats/manifest.h"
#include "formats/staging_plan.h"
#include "update/report/update_result.h"
#include "update/report/update_sink.h"

enum class StagingOutcome {
  NoUpcoming,  // the server has none (404): whatever was staged is gone
  Refused,     // not signed by the release key, not a manifest, or not above the installed version
  NotFetched,  // the upcoming manifest or its signature could not be fetched
  Unfinished,  // some content did not come: the next run goes on
  Cancelled,
  Staged,      // everything it needs is in the staging folder
};

// The pass's bytes done of its total, for the upcoming release of that version; called on
// the pass's threads, one call at a time.
using StagingProgress = std::function<void(int64_t version, uint64_t done, uint64_t total)>;

// installed: the release of the update that just ended well, whose choices (standard or HD
// forms, voice packs) the upcoming release is fetched in. One log line says what came of
// it; none of it changes the update's result.
StagingOutcome stageUpcomingRelease(const LauncherSettings& settings, const InstalledRelease& installed, HANDLE cancel,
                                    const StagingProgress& progress = StagingProgress());

// One download pass of contents into the staging folder, at the transfer limit in force.
// The contents in standardForms that the server lacks are left out (their digests into
// missing) instead of failing the pass.
PhaseResult fetchIntoStaging(const LauncherSettings& settings, const std::vector<StagedContent>& contents,
                             HANDLE cancel, IUpdateSink& sink, const std::set<std::string>* standardForms = nullptr,
                             std::vector<std::string>* missing = nullptr);

// The staging folder, relative to the game folder, and its path.
extern const char kStagingFolder[];  // "Ini/KVStage"
std::wstring stagedPath(const std::string& name);
// The files of the staging folder (none when it is missing or a link).
std::vector<StagedName> listStagedFiles();
