// Which manifest files may live in the packs, and the markers that decide whether packs
// are used at all. Pure: any thread.
#pragma once
#include "update/manifest.h"

// Bytes in the game client's executable that say it reads packs.
constexpr char kVfsMarker[] = "KVVFS-1";
// A file of this name in the game folder makes it a work copy: everything stays loose.
constexpr char kWorkCopyMarker[] = ".kvdev";

bool isPackable(const ManifestFile& file);
