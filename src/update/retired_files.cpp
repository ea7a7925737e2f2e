/*
 * Finds loose files the current manifest no longer lists and deletes them, then the folders left
 * empty. findStaleLooseFiles only collects keys; deleteStaleLooseFiles later checks each path
 * again before removing it. deleteGameFile handles links and read-only files and notes each folder
 * it took something from, and removeEmptyFolders takes those once the deletions are over. The old
 * hash cache is the evidence for a deletion, so a file that could not go is carried into the new
 * cache.
 */
#include "update/retired_files.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "base/files.h"
#include "base/links.h"
#include "base/log.h"
#include "base/process.h"
#include "base/wintext.h"
#include "formats/client_check.h"
#include "launch/system_check.h"
#include "formats/safe_path.h"
#include "update/verify.h"

namespace {

// Lower case, because these names are looked up among the manifest keys; the same string also
// serves as the path.
const char* const kRetiredFiles[] = {
    "mss32.dll",
    "freeimage.dll",
    "bdcap32.dll",
    "ss3drendererformuk.dll",
    "sound/miles/mss32.dll",
    "sound/miles/mssa3d.m3d",
    "sound/miles/mssds3d.m3d",
    "sound/miles/mssdsp.flt",
    "sound/miles/mssdx7.m3d",
    "sound/miles/msseax.m3d",
    "sound/miles/mssmp3.asi",
    "sound/miles/mssrsx.m3d",
    "sound/miles/msssoft.m3d",
    "sound/miles/mssvoice.asi",
};

}  // namespace

std::set<std::string> findStaleLooseFiles(const HashCache& oldCache, const std::set<std::string>& manifestKeys,
                                          const std::wstring& clientExePath) {
  std::set<std::string> stale;
  for (const auto& item : oldCache) {
    if (manifestKeys.count(item.first)) continue;
    // Cache lines are read back from disk; only a safe path may lead to a deletion.
    if (!isSafeRelativePath(item.second.path)) continue;
    uint64_t size = 0, time = 0;
    // Size and write time must both equal the cached ones. A file changed since the launcher
    // recorded it is not taken for its own and stays.
    if (isPlainFile(baseDirPathAscii(item.second.path), &size, &time) && size == item.second.size &&
        time == item.second.lastWriteTime)
      stale.insert(item.first);
  }
  // These names need no cache entry as proof, but they go only beside a 64-bit client and only if
  // the manifest does not list them.
  if (peMachine(clientExePath) == kMachineAmd64) {
    for (const char* name : kRetiredFiles)
      if (!manifestKeys.count(name) && isPlainFile(baseDirPathAscii(name))) stale.insert(name);
  }
  return stale;
}

void removeEmptyFolders(const std::set<std::wstring>& folders) {
  std::vector<std::wstring> order(folders.begin(), folders.end());
  // Depth is the number of backslashes: "C:\G\a\b" (3) comes before "C:\G\a" (2), so a child is
  // gone before its parent is tried. Equal depths fall back to the name, which keeps the order
  // strict.
  std::sort(order.begin(), order.end(), [](const std::wstring& a, const std::wstring& b) {
    const auto depth = [](const std::wstring& p) { return std::count(p.begin(), p.end(), L'\\'); };
    return depth(a) != depth(b) ? depth(a) > depth(b) : a > b;
  });
  const std::wstring root = baseDir + L"\\";
  for (std::wstring folder : order) {
    // A link's removal would take where it leads on some systems: links stay.
    while (folder.size() > root.size() && folder.compare(0, root.size(), root) == 0 && linkOnPath(folder).empty()) {
      // Windows refuses to remove a folder that still holds something, and that refusal is what
      // ends the climb.
      if (!RemoveDirectoryW(folder.c_str())) break;
      folder = folder.substr(0, folder.rfind(L'\\'));
    }
  }
}

bool deleteGameFile(const std::string& path, const char* what, std::set<std::wstring>& folders) {
  const std::wstring full = baseDirPathAscii(path);
  const std::string link = linkOnPath(full);
  bool deleted = false;
  // When the link is the path itself, only the link is removed. A link higher up means the file
  // lies wherever that leads, so it is not touched.
  if (link == path) {
    deleted = removeLinkItself(full);
    if (!deleted) logPrintf("%s %s is a link that cannot be removed as a link here; left alone", what, path.c_str());
  } else if (!link.empty()) {
    logPrintf("%s %s: %s is a link; left alone", what, path.c_str(), link.c_str());
    return false;
  } else {
    const DWORD attributes = GetFileAttributesW(full.c_str());
    // DeleteFileW refuses a read-only file, so the attribute is cleared first.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
      SetFileAttributesW(full.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    deleted = DeleteFileW(full.c_str()) != 0;
    if (!deleted) logPrintf("cannot delete %s %s: %s", what, path.c_str(), errorText(GetLastError()).c_str());
  }
  if (!deleted) return false;
  const std::wstring folder = full.substr(0, full.rfind(L'\\'));
  // A file directly in the game folder gives the game folder itself, which must not be listed for
  // removal.
  if (folder.size() > baseDir.size() + 1) folders.insert(folder);
  return true;
}

void deleteStaleLooseFiles(const std::set<std::string>& stale, const HashCache& oldCache, HashCache& newCache) {
  unsigned deleted = 0;
  std::set<std::wstring> folders;
  for (const std::string& key : stale) {
    const auto cached = oldCache.find(key);
    // The cache has the path as it was recorded; a name from the fixed list may have no cache
    // entry, and then the key is the path.
    const std::string path = cached != oldCache.end() ? cached->second.path : key;
    if (!isSafeRelativePath(path)) continue;
    if (!isPlainFile(baseDirPathAscii(path))) continue;
    if (deleteGameFile(path, "retired", folders)) {
      ++deleted;
      logPrintf("deleted retired %s", path.c_str());
    } else if (cached != oldCache.end()) {
      // The next run looks for stale files in the cache this one saves. Without this entry a file
      // that could not be deleted now would be forgotten.
      newCache[key] = cached->second;
    }
  }
  // Done after the loop, since a folder may hold several retired files and empties only with the
  // last.
  removeEmptyFolders(folders);
  if (deleted) logPrintf("deleted %u retired files", deleted);
  saveHashCache(newCache);
}
