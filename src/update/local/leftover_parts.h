// The temporary files of downloads that no entry of this run's manifest can resume: the
// parts, their control files and the one-piece files of files that left the release, of
// files that are current (again) and of files whose content changed, and those of the
// packed forms alike. A download cut short leaves them; nothing else would ever take them
// away. Update run's thread.
#pragma once
#include <string>
#include <vector>

#include "formats/manifest.h"

// After the manifest of the run is settled (voice packs and HD choices applied) and its
// files compared: deletes those of found that no entry of toDownload resumes.
void sweepLeftoverParts(const PatchManifest& manifest, bool packsInUse, const std::vector<size_t>& toDownload,
                        const std::vector<std::string>& found);
