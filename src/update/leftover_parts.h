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
// those of found that it cannot resume. True when none of found is left.
bool sweepLeftoverParts(const PatchManifest& manifest, bool packsInUse, const std::vector<std::string>& found);

// "Ini/KVLauncher.swept" stands while no download temporary can exist: a run that ended
// well with none left writes it, and it goes before any temporary is made. A re-check
// then needs no walk of the whole folder, which costs more than comparing every file.
// At the start of a run: whether it stands (and so whether the walk can be left out).
bool sweptMarkerStands();
// Before a download temporary is created, on any thread: the marker goes first.
void noteDownloadTemporary(const std::wstring& path);
// A noted temporary that was put in place or deleted: writeSweptMarker need not look for it.
void forgetDownloadTemporary(const std::wstring& path);
// At a good end of a run whose sweep left nothing: the marker, unless it still stands or a
// temporary this run made is still there (a download given up without failing the run).
void writeSweptMarker();
