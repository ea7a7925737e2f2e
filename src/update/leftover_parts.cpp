#include "update/leftover_parts.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/handles.h"
#include "base/folder_walk.h"
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "base/wintext.h"
#include "formats/part_state.h"
#include "formats/working_files.h"
#include "packs/packing.h"
#include "update/retired_files.h"

namespace {

// Who may resume what: loose files by key, packed content by its first 16 digest digits.
struct Owners {
  std::map<std::string, const ManifestFile*> loose;
  std::multimap<std::string, const ManifestFile*> packed;
};

Owners ownersOf(const PatchManifest& manifest, bool packsInUse) {
  Owners owners;
  for (const ManifestFile& f : manifest.files) {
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

std::vector<std::string> findDownloadTemporaries() {
  std::vector<std::string> found;
  walkFolder(baseDir, [&](const WalkEntry& entry) {
    bool ascii = true;
    for (wchar_t c : entry.relative) ascii = ascii && c < 128;  // no release names anything else
    if (ascii && !entry.isFolder() && !entry.isReparsePoint()) {
      std::string path = wideToUtf8(entry.relative);
      for (char& c : path)
        if (c == '\\') c = '/';
      if (downloadTempName(asciiLower(path)).kind != DownloadTempName::Kind::None) found.push_back(path);
    }
    return true;
  });
  return found;
}

bool sweepLeftoverParts(const PatchManifest& manifest, bool packsInUse, const std::vector<std::string>& found) {
  if (found.empty()) return true;
  const Owners owners = ownersOf(manifest, packsInUse);
  std::vector<std::string> unused;
  for (const std::string& path : found)
    if (!resumable(path, downloadTempName(asciiLower(path)), owners)) unused.push_back(path);
  std::set<std::wstring> folders;  // the folders stay: the release may still use them
  bool allGone = unused.size() == found.size();
  for (const std::string& path : unused) {
    if (deleteGameFile(path, "left-over", folders))
      logPrintf("deleted left-over %s: no file of this release resumes it", path.c_str());
    else
      allGone = false;
  }
  return allGone;
}

namespace {

const wchar_t kSweptMarker[] = L"Ini/KVLauncher.swept";
CriticalSection markerLock;
bool markerStands = false;            // as far as this process knows; under markerLock
// The temporaries noted since the run began and not known to be gone: those in flight,
// not one for every file a run fetches.
std::set<std::wstring> madeInRun;

}  // namespace

bool sweptMarkerStands() {
  Locked lock(markerLock);
  bool folder = false;
  markerStands = getFileInfo(baseDirPath(kSweptMarker), nullptr, nullptr, &folder) && !folder;
  madeInRun.clear();
  return markerStands;
}

void noteDownloadTemporary(const std::wstring& path) {
  Locked lock(markerLock);
  madeInRun.insert(path);
  if (!markerStands) return;
  if (!DeleteFileW(baseDirPath(kSweptMarker).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
    logPrintf("cannot delete Ini/KVLauncher.swept: %s", errorText(GetLastError()).c_str());
  markerStands = false;
}

void forgetDownloadTemporary(const std::wstring& path) {
  Locked lock(markerLock);
  madeInRun.erase(path);
}

void writeSweptMarker() {
  Locked lock(markerLock);
  if (markerStands) return;
  for (const std::wstring& made : madeInRun)
    if (getFileInfo(made)) return;
  const std::wstring path = baseDirPath(kSweptMarker);
  // Empty and not flushed: should it be lost, the next run only walks the folder again.
  UniqueHandle file;
  if (ensureParentDir(path)) file = openFile(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS);
  markerStands = static_cast<bool>(file);
}
