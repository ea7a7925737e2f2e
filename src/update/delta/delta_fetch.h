// A delta download of one file outside a download pass (the launcher's own update): the
// chunks older content holds are copied into the new file, the spans left are fetched one
// after the other over one kept connection, and the whole file's SHA-256 decides. What the
// file holds is recorded in "<target>.kvctl" as spans land, so a run cut short resumes the
// delta; a mismatch fetches again only the bytes no span fetched. Any thread; each call
// owns its files.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

#include "formats/manifest.h"

struct LauncherSettings;

enum class DeltaResult {
  Done,     // target holds the new content, verified and flushed
  NotUsed,  // no delta for this file (the log says why): fetch it whole; target is as it was
            // (a one-piece left-over there is resumed by the whole-file download) or gone,
            // or, on cancel, kept with its control file for the next run
};

// progress receives the bytes fetched so far of those that must be fetched.
DeltaResult fetchByDelta(const LauncherSettings& settings, const ManifestFile& entry, const std::wstring& oldPath,
                         const std::wstring& target, HANDLE cancel,
                         const std::function<void(uint64_t done, uint64_t total)>& progress);
