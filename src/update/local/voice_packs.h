// The optional voice packs (0 Cantonese, 1 English): their files recognised by name, taken
// out of the manifest for one update run, and whether each is installed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "formats/manifest.h"
#include "update/report/update_sink.h"

struct LauncherSettings;
class PackStore;

struct VoicePacks {
  std::vector<ManifestFile> files[2];
  int32_t installed[2] = {0, 0};
  int32_t wanted[2] = {0, 0};  // the decision without its files: what the pack gets when a release brings it
  std::vector<std::string> removePaths;  // files of the packs not installed
};

// 0 or 1 for a file of that pack (key: lower-cased manifest path), -1 for any other.
int voicePackOf(const std::string& key);
// The same for a manifest entry, -1 for one that never leaves with its pack (kept local,
// the launcher, one the packs cannot hold).
int voicePackEntryOf(const ManifestFile& file);

// Moves the voice entries out of the manifest, decides per pack and fills the voice part of
// the report.
void splitVoicePacks(const LauncherSettings& settings, PatchManifest& manifest, const PackStore& store,
                     VoicePacks& packs, ResourcesInfo& report);
