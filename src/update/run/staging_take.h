// Patch day: what an update must fetch that the pre-download staged (update/staging.h) is
// taken from the staging folder instead, once its digest is proven. Update run's thread.
#pragma once
#include <windows.h>

#include <string>

#include "formats/manifest.h"
#include "update/run/update_state.h"

// Before the download passes: each loose entry of run.plan.toDownload whose content is
// staged and hashes right is put in place (moved; copied for all but the last entry with
// that content), gets its hash cache entry and leaves the list. Staged content that the
// run's release names but already has in place is deleted: no release needs it any more.
void takeStagedContent(UpdateRun& run);
// One loose file, outside a pass (the game client first): true when it is in place from
// the staging folder.
bool takeStagedFile(const ManifestFile& file, HANDLE cancel);
// The launcher's new build, staged with the release, to newPath (its ".new" file) for the
// self-update to swap in: true when it is there and has the entry's digest.
bool takeStagedLauncher(const ManifestFile& entry, const std::wstring& newPath, HANDLE cancel);
