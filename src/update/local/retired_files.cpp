/*
 * Clears loose files and folders that no longer belong in the game folder. Stale files go in two
 * steps: one pass picks keys from the old hash cache and a fixed list without changing the disk,
 * and a later one deletes them, collects the folders they leave, prunes those that are empty and
 * saves the new cache. Folders standing where a file or pack must go are handled apart, each
 * examined whole before anything in it is deleted. Both ways ask about links before deleting.
 */
#include "update/local/retired_files.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "base/files.h"
#include "base/folder_walk.h"
#include "base/handles.h"
#include "base/links.h"
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "base/wintext.h"
#include "formats/client_check.h"
#include "launch/system_check.h"
#include "formats/safe_path.h"
#include "packs/pack_store.h"
#include "packs/packing.h"
#include "update/local/verify.h"

namespace {

// Lower case with "/", since each name serves both as the key given to listed() and as the path to
// delete.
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

std::set<std::string> findStaleLooseFiles(const HashCache& oldCache, const ListedKey& listed,
                                          const std::wstring& clientExePath) {
  std::set<std::string> stale;
  for (const auto& item : oldCache) {
    if (listed(item.first)) continue;
    // Cache lines are read back from disk; only a safe path may lead to a deletion.
    if (!isSafeRelativePath(item.second.path)) continue;
    // Size and write time must both still match the cache. A file cached at 4096 bytes that now
    // has 4100 was changed by something else since, so it stays.
    uint64_t size = 0, time = 0;
    if (isPlainFile(baseDirPathAscii(item.second.path), &size, &time) && size == item.second.size &&
        time == item.second.lastWriteTime)
      stale.insert(item.first);
  }
  // These need no cache entry as proof, so the client's own machine type decides: a 64-bit process
  // cannot load 32-bit DLLs, while for any other value they stay.
  if (peMachine(clientExePath) == kMachineAmd64) {
    for (const char* name : kRetiredFiles)
      if (!listed(name) && isPlainFile(baseDirPathAscii(name))) stale.insert(name);
  }
  return stale;
}

void removeEmptyFolders(const std::set<std::wstring>& folders) {
  std::vector<std::wstring> order(folders.begin(), folders.end());
  // Depth is the number of backslashes, so a\b\c comes before a\b; equal depths fall back to the
  // name, which keeps the ordering strict.
  std::sort(order.begin(), order.end(), [](const std::wstring& a, const std::wstring& b) {
    const auto depth = [](const std::wstring& p) { return std::count(p.begin(), p.end(), L'\\'); };
    return depth(a) != depth(b) ? depth(a) > depth(b) : a > b;
  });
  // The trailing backslash keeps a sibling such as C:\Game2 from passing as inside C:\Game, and
  // ends the climb at the game folder itself, which is shorter than root.
  const std::wstring root = baseDir + L"\\";
  for (std::wstring folder : order) {
    // A link's removal would take where it leads on some systems: links stay.
    while (folder.size() > root.size() && folder.compare(0, root.size(), root) == 0 && linkOnPath(folder).empty()) {
      // RemoveDirectoryW fails on a folder that still holds something, and that is the emptiness
      // test. It also fails for a folder an earlier climb already removed, whose parents that
      // climb has tried.
      if (!RemoveDirectoryW(folder.c_str())) break;
      folder = folder.substr(0, folder.rfind(L'\\'));
    }
  }
}

bool deleteGameFile(const std::string& path, const char* what, std::set<std::wstring>& folders) {
  const std::wstring full = baseDirPathAscii(path);
  const std::string link = linkOnPath(full);
  bool deleted = false;
  // Equal to path means the file itself is the link; any other name is a folder on the way, and
  // deleting through it would reach outside.
  if (link == path) {
    deleted = removeLinkItself(full);
    if (!deleted) logPrintf("%s %s is a link that cannot be removed as a link here; left alone", what, path.c_str());
  } else if (!link.empty()) {
    logPrintf("%s %s: %s is a link; left alone", what, path.c_str(), link.c_str());
    return false;
  } else {
    const DWORD attributes = GetFileAttributesW(full.c_str());
    // DeleteFileW refuses a read-only file, so the attribute goes first.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
      SetFileAttributesW(full.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    deleted = DeleteFileW(full.c_str()) != 0;
    if (!deleted) logPrintf("cannot delete %s %s: %s", what, path.c_str(), errorText(GetLastError()).c_str());
  }
  if (!deleted) return false;
  const std::wstring folder = full.substr(0, full.rfind(L'\\'));
  // A file directly in the game folder leaves baseDir, which is not collected.
  if (folder.size() > baseDir.size() + 1) folders.insert(folder);
  return true;
}

void deleteStaleLooseFiles(const std::set<std::string>& stale, const HashCache& oldCache, HashCache& newCache) {
  unsigned deleted = 0;
  std::set<std::wstring> folders;
  for (const std::string& key : stale) {
    const std::optional<HashCacheEntry> cached = oldCache.get(key);
    // A key without a cache entry came from the fixed list, where key and path are the same.
    const std::string path = cached ? cached->path : key;
    if (!isSafeRelativePath(path)) continue;
    if (!isPlainFile(baseDirPathAscii(path))) continue;
    if (deleteGameFile(path, "retired", folders)) {
      ++deleted;
      logPrintf("deleted retired %s", path.c_str());
    } else if (cached) {
      // The entry is carried over so that the next run still has its proof and tries again;
      // without it the file would stay for good. Names from the fixed list are found again without
      // one.
      newCache.set(key, *cached);
    }
  }
  removeEmptyFolders(folders);
  if (deleted) logPrintf("deleted %u retired files", deleted);
  saveHashCache(newCache);
}

namespace {

// Gives walked paths the "/" form that manifest keys use, for comparing as well as for the log.
std::string shownPath(const std::wstring& relative) {
  std::string out = wideToUtf8(relative);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

// The folder at path (relative, "/") with everything in it, unless something in it is
// still wanted or is a link. Files first, then the folders, deepest first.
void retireFolder(const std::string& path, const std::set<std::string>& named) {
  const std::wstring full = baseDirPathAscii(path);
  const std::string link = linkOnPath(full);
  if (!link.empty()) {
    logPrintf("folder %s stands where a file goes, but %s is a link; left alone", path.c_str(), link.c_str());
    return;
  }
  std::vector<WalkEntry> found;
  std::string refusal;
  // Nothing is deleted during the walk, so a wanted file or link found late still leaves the
  // folder whole. A refusal ends the walk early, which is why it is looked at before the walk's
  // own result.
  const bool listed = walkFolder(full, [&](const WalkEntry& entry) {
    const std::string inner = path + "/" + shownPath(entry.relative);
    if (entry.isReparsePoint() || (!entry.isFolder() && isLink(entry.path)))
      refusal = inner + " is a link";
    else if (named.count(asciiLower(inner)))
      refusal = "it holds " + inner + ", which the release still names";
    found.push_back(entry);
    return refusal.empty();
  });
  if (!refusal.empty() || !listed) {
    const std::string why = refusal.empty() ? "cannot be listed: " + errorText(GetLastError()) : refusal;
    logPrintf("folder %s stands where a file goes and stays (%s)", path.c_str(), why.c_str());
    return;
  }
  unsigned files = 0;
  // Backwards, so that what a folder holds is gone before RemoveDirectoryW reaches the folder.
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    bool gone;
    if (it->isFolder()) {
      gone = RemoveDirectoryW(it->path.c_str()) != 0;
    } else {
      if (it->attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(it->path.c_str(), it->attributes & ~FILE_ATTRIBUTE_READONLY);
      gone = DeleteFileW(it->path.c_str()) != 0;
      files += gone ? 1 : 0;
    }
    if (!gone) {
      logPrintf("cannot remove %s/%s from the folder in the way: %s", path.c_str(), shownPath(it->relative).c_str(),
                errorText(GetLastError()).c_str());
      // The first failure ends the work: what was already deleted stays deleted, the rest remains.
      return;
    }
  }
  if (!RemoveDirectoryW(full.c_str())) {
    logPrintf("cannot remove the folder in the way %s: %s", path.c_str(), errorText(GetLastError()).c_str());
    return;
  }
  logPrintf("removed the folder %s and the %u files in it: a file goes there", path.c_str(), files);
}

// "KVRes<n>.pak", as a pack is named (any letter case).
bool isPackFileName(const std::string& name) {
  const std::string lower = asciiLower(name);
  // "kvres" and ".pak" take 9 characters, so a longer name has at least one between them. For
  // "kvres12.pak", 11 long, the loop checks positions 5 and 6.
  if (!startsWith(lower, "kvres") || !endsWith(lower, ".pak") || lower.size() <= 9) return false;
  for (size_t i = 5; i + 4 < lower.size(); ++i)
    if (lower[i] < '0' || lower[i] > '9') return false;
  return true;
}

// True for a link to a folder as well; retireFolder then refuses it.
bool isFolderAt(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

void retireFoldersInTheWay(const PatchManifest& manifest, const std::vector<size_t>& toPlace, const PackStore* store) {
  std::vector<std::string> inTheWay;
  for (size_t i : toPlace) {
    const ManifestFile& f = manifest.files[i];
    // With a store, a packable entry goes into a pack, so a folder at its loose path is not in its
    // way.
    if (!(store && isPackable(f)) && isFolderAt(baseDirPathAscii(f.path))) inTheWay.push_back(f.path);
  }
  if (store) {
    WIN32_FIND_DATAW found;
    UniqueFindHandle find(FindFirstFileW((baseDir + L"\\KVRes*.pak").c_str(), &found));
    if (find) do {
        const std::string name = wideToUtf8(found.cFileName);
        // The search pattern also matches names without a number, such as KVResOld.pak, so the
        // name is checked again.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && isPackFileName(name)) inTheWay.push_back(name);
      } while (FindNextFileW(find.get(), &found));
  }
  if (inTheWay.empty()) return;
  // Filled only once some folder is in the way, from the manifest and the packs together, since a
  // pack may still hold entries the manifest has dropped.
  std::set<std::string> named;
  for (const ManifestFile& f : manifest.files) named.insert(f.key);
  if (store)
    for (const auto& item : store->entries) named.insert(item.first);
  for (const std::string& path : inTheWay) retireFolder(path, named);
}
