// The temporary files of downloads that no entry of this run's manifest can resume: the
// parts, their control files and the one-piece files of files that left the release, the
// parts of files whose content changed, and those of the packed forms alike. A download
// cut short leaves them; nothing else would ever take them away. Update run's thread.
#pragma once
#include <string>
#include <vector>

#include "formats/manifest.h"

// Every download temporary below the game folder (relative paths with "/"): one walk of
// the folder, which may run on another thread while the files are compared.
std::vector<std::string> findDownloadTemporaries();

// After the manifest of the run is settled (voice packs and HD choices applied): deletes
// those of found that it cannot resume.
void sweepLeftoverParts(const PatchManifest& manifest, bool packsInUse, const std::vector<std::string>& found);
