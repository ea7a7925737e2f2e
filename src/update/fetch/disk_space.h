// The check before a download pass starts: what it still has to write against the free
// space of the game folder's disk. A disk too small ends the run before anything is
// fetched, with the shortfall logged and reported (status NoRoom). The update thread.
#pragma once
#include <cstdint>
#include <vector>

#include "formats/manifest.h"

class IUpdateSink;

// True when the entries of list fit (or the free space cannot be read: the pass then finds
// out for itself). packsInUse says where packable content waits for its pack.
bool roomForDownloads(const PatchManifest& manifest, const std::vector<size_t>& list, bool packsInUse,
                      IUpdateSink& sink);
