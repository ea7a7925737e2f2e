#include "update/local/leftover_parts.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "formats/part_state.h"
#include "formats/working_files.h"
#include "packs/packing.h"
#include "update/local/retired_files.h"

namespace {

// Who may resume what: loose files by key, packed content by its first 16 digest digits.
struct Owners {
  std::map<std::string, const ManifestFile*> loose;
  std::multimap<std::string, const ManifestFile*> packed;
};

// Only what this run downloads: a temporary of a file that is current is never resumed.
Owners ownersOf(const PatchManifest& manifest, bool packsInUse, const std::vector<size_t>& toDownload) {
  Owners owners;
  for (size_t i : toDownload) {
    const ManifestFile& f = manifest.files[i];
    if (packsInUse && isPackable(f))
      owners.packed.emplace(f.sha256.substr(0, 16), &f);
    else
      owners.loose.emplace(f.key, &f);
  }
  return owners;
}

// The control file records this content: parts of it can go on.
bool controlFits(const std::string& controlPath, const ManifestFile& f) {
  std::string text;
  PartState state;
  return readWholeFile(baseDirPathAscii(controlPath), text, 65536) && parsePartState(text, state) &&
         state.sha256 == f.sha256 && state.size == f.size;
}

// path: relative, as on disk, "/"; name: what it is.
bool resumable(const std::string& path, const DownloadTempName& name, const Owners& owners) {
  using Kind = DownloadTempName::Kind;
  if (name.kind == Kind::ControlScratch) return false;  // the control file beside it is what counts
  if (!name.packed) {
    const auto owner = owners.loose.find(name.owner);
    if (owner == owners.loose.end()) return false;
    if (name.kind == Kind::Whole) return true;  // its bytes are checked by the digest as it goes on
    const std::string stem = path.substr(0, path.size() - (name.kind == Kind::Parts ? 7 : 6));
    return isPlainFile(baseDirPathAscii(stem + ".kvpart")) && controlFits(stem + ".kvctl", *owner->second);
  }
  const auto range = owners.packed.equal_range(name.owner);
  if (range.first == range.second) return false;
  if (name.kind == Kind::Whole) return true;
  const std::string stem = path.substr(0, path.size() - (name.kind == Kind::Parts ? 5 : 6));
  if (!isPlainFile(baseDirPathAscii(stem + ".kvdl"))) return false;
  for (auto it = range.first; it != range.second; ++it)
    if (controlFits(stem + ".kvctl", *it->second)) return true;
  return false;
}

}  // namespace

void sweepLeftoverParts(const PatchManifest& manifest, bool packsInUse, const std::vector<size_t>& toDownload,
                        const std::vector<std::string>& found) {
  if (found.empty()) return;
  const Owners owners = ownersOf(manifest, packsInUse, toDownload);
  std::vector<std::string> unused;
  for (const std::string& path : found)
    if (!resumable(path, downloadTempName(asciiLower(path)), owners)) unused.push_back(path);
  std::set<std::wstring> folders;  // the folders stay: the release may still use them
  for (const std::string& path : unused)
    if (deleteGameFile(path, "left-over", folders))
      logPrintf("deleted left-over %s: no file of this release resumes it", path.c_str());
}
