// The index of standard-form resources ("KVSTD 1") and the rewrite of a manifest into the
// chosen forms. Pure: no file or network access, any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "formats/manifest.h"

struct StdRecord {
  char kind = 'r';  // 'r': a file with both forms; 'a': a standard-only companion
  int group = 0;    // 0, 1 or 2
  std::string hdDigest;  // empty for 'a'
  uint64_t hdSize = 0;
  std::string standardDigest;
  uint64_t standardSize = 0;
  std::string path;
};

struct StdIndex {
  uint64_t base = 0;
  uint64_t hdBytes[3] = {0, 0, 0};
  uint64_t standardBytes[3] = {0, 0, 0};
  std::vector<StdRecord> records;
};

struct StandardSwap {
  std::map<size_t, std::pair<std::string, uint64_t>> hdOf;  // switched entry -> its HD form
  std::map<size_t, size_t> companionOf;                     // added entry -> its 'r' entry
  std::set<size_t> standardFiles;                           // every switched and added entry
};

bool parseStdIndex(const std::string& text, StdIndex& index, std::string& error);

// Rewrites the manifest for every group whose choice is 0. `packable` tells whether an entry
// may live in the packs; only such entries change form.
void applyStandardChoice(PatchManifest& manifest, const StdIndex& index, const int choice[3],
                         StandardSwap* swap, unsigned& switched, unsigned& added,
                         const std::function<bool(const ManifestFile&)>& packable);

// Bytes of the distinct contents of the list (one content counted once).
uint64_t installSize(const std::vector<ManifestFile>& files);
