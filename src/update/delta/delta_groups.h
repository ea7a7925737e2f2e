// The delta set-up from a version 2 chunk index ("chunks2/<digest>"): its top level
// fetched, older content cut and grouped as the publisher groups, every group it holds
// unchanged copied whole, and only the lists of the other groups fetched, by byte range,
// to find which of their chunks older content holds. Any worker thread.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "formats/delta_plan.h"
#include "formats/manifest.h"
#include "update/delta/delta_source.h"

// The memory the group lists one file fetches may take at most; groups past it are
// fetched whole, without their lists.
constexpr uint64_t kGroupListMemory = 16ull << 20;
// The memory the chunks of older content outside the groups found may take (those past it
// are cut and hashed again to be looked up).
constexpr uint64_t kSeenChunkMemory = 8ull << 20;

enum class GroupedPlan {
  Planned,  // layout holds the spans
  Absent,   // no version 2 index on the server: version 1 is asked for
  Failed,   // reason says why the whole file is fetched (empty: said already, or cancelled)
};

GroupedPlan planGroupedDelta(const LauncherSettings& settings, bool useDownloadServer, const ManifestFile& entry,
                             const std::vector<OldContent>& sources, const std::function<HANDLE()>& openTarget,
                             HANDLE cancel, DeltaLayout& layout, std::string& reason);
