// One pass over the shortcut folders: collecting, the quick test, and whether a shortcut
// starts this launcher.
#include "base/files.h"
#include "base/handles.h"
#include "base/log.h"
#include "base/text.h"
#include "base/wintext.h"
#include "shortcuts/shortcut_paths.h"
#include "shortcuts/shortcut_steps.h"

namespace {

constexpr uint64_t kQuickTestBytes = 1048576;

bool endsWithLnk(const std::wstring& name) {
  // The length test keeps substr from starting before the name and rejects a file called just
  // ".lnk"; ".LNK" matches as well.
  return name.size() > 4 && samePath(name.substr(name.size() - 4), L".lnk");
}

bool isDots(const wchar_t* name) { return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0; }

std::wstring environmentPath(const wchar_t* name) {
  wchar_t buffer[1024];
  DWORD n = GetEnvironmentVariableW(name, buffer, 1024);
  // On success n leaves out the terminating null; when the buffer is too small it is the size
  // needed. A value of 1024 units or more is therefore treated like an unset one.
  return n > 0 && n < 1024 ? normalizePath(buffer) : std::wstring();
}

bool isWow64() {
  BOOL wow = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow) && wow;
}

// The launcher lives under the 32-bit program files and the same relative path exists
// under the 64-bit ones: a target written with the 64-bit path may be that other copy.
bool mayBe64BitCopy(const std::wstring& launcher) {
  // Only a 32-bit process on 64-bit Windows can have the two folders mixed up.
  if (!isWow64()) return false;
  const std::wstring x86 = environmentPath(L"ProgramFiles(x86)");
  // In a 32-bit process ProgramFiles names the x86 folder, so the 64-bit one has to come from this
  // variable.
  const std::wstring w64 = environmentPath(L"ProgramW6432");
  if (x86.empty() || w64.empty() || samePath(x86, w64)) return false;
  // "C:\Program Files (x86)" has 22 characters, so character 22 of the launcher's path must be the
  // separator. That rejects a sibling such as "C:\Program Files (x86)2".
  if (launcher.size() <= x86.size() + 1 || launcher[x86.size()] != L'\\' ||
      !samePath(launcher.substr(0, x86.size()), x86))
    return false;
  // The rest keeps its leading "\": "\KV\run.exe" is appended to "C:\Program Files" and looked up
  // there.
  return pathExists(w64 + launcher.substr(x86.size()));
}

}  // namespace

bool collectShortcuts(const ShortcutContext& ctx, const std::wstring& folder, int depth, int kind,
                      std::vector<FoundShortcut>& list, std::vector<std::wstring>& notSearched) {
  // Stopping is not a listing failure, so it returns true and the folder is not counted as
  // unlisted.
  if (ctx.closing()) return true;
  // A full list sends the folder to notSearched without looking inside, even if it holds no
  // shortcuts.
  if (list.size() >= kMaxShortcuts) {
    notSearched.push_back(folder);
    return true;
  }
  WIN32_FIND_DATAW entry;
  UniqueFindHandle find(FindFirstFileExW(joinPath(folder, L"*").c_str(), FindExInfoBasic, &entry,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
  // Other folders contain at least "." and "..", so only an empty root matches nothing. A folder
  // that does not exist reports a missing path instead and gives false.
  if (!find) return GetLastError() == ERROR_FILE_NOT_FOUND;  // an empty drive root
  std::vector<std::wstring> subFolders;
  do {
    if (isDots(entry.cFileName)) continue;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // Junctions and folder links are not entered: one that leads back to a parent would have its
      // shortcuts collected again, and one that leads elsewhere would leave the chosen folders.
      if (depth > 0 && !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        subFolders.push_back(joinPath(folder, entry.cFileName));
    } else if (endsWithLnk(entry.cFileName)) {
      // Checked when a further shortcut turns up, so a folder that ends exactly at 4000 is not
      // reported, but the 4001st shortcut is.
      if (list.size() >= kMaxShortcuts) {
        notSearched.push_back(folder);  // the rest of it, and its sub-folders
        return true;
      }
      list.push_back({joinPath(folder, entry.cFileName), kind});
    }
  } while (FindNextFileW(find.get(), &entry));
  // Closed before going deeper, so only one search handle is open at a time whatever the depth.
  find.reset();
  // A depth of 1 covers the folder and its direct sub-folders. The result is not used: a
  // sub-folder that cannot be listed does not make the whole folder count as unlisted.
  for (const std::wstring& sub : subFolders) collectShortcuts(ctx, sub, depth - 1, kind, list, notSearched);
  return true;
}

namespace {

// The cap leaves shortcuts unseen: the pass says where and does not count as done.
void reportCap(ShortcutContext& ctx, const std::vector<std::wstring>& notSearched) {
  if (notSearched.empty()) return;
  ctx.capReached = true;
  std::string shown;
  // Names at most five folders: with seven, the line ends in "; and 2 more".
  for (size_t i = 0; i < notSearched.size() && i < 5; ++i) shown += (i ? "; " : "") + wideToUtf8(notSearched[i]);
  if (notSearched.size() > 5) shown += formatString("; and %u more", static_cast<unsigned>(notSearched.size() - 5));
  logPrintf("lnk fix: stopped at %u shortcuts; %u folder(s) not searched to the end: %s",
            static_cast<unsigned>(kMaxShortcuts), static_cast<unsigned>(notSearched.size()), shown.c_str());
}

}  // namespace

bool quickTest(const ShortcutContext& ctx, const std::wstring& path) {
  std::string bytes;
  // A file that cannot be read is passed over without counting as a failure.
  if (!readWholeFile(path, bytes, kQuickTestBytes)) return false;
  return containsFileKey(bytes, ctx.launcherFileKey);
}

bool pointsHere(const ShortcutContext& ctx, const ShellLink& link, const std::wstring& path, bool log) {
  const std::wstring target = link.target();
  // launcherLinkPath was normalised by prepareShortcuts, so the target needs the same treatment
  // before the two can be compared.
  if (target.empty() || !samePath(normalizePath(target), ctx.launcherLinkPath)) return false;
  if (mayBe64BitCopy(ctx.launcherLinkPath)) {
    if (log)
      logPrintf("lnk fix: %s: target may be the 64-bit Program Files copy, left alone", wideToUtf8(path).c_str());
    return false;
  }
  return true;
}

void runScanPass(ShortcutContext& ctx) {
  // The context may serve more than one pass, so each starts from zero and its summary covers only
  // itself.
  ctx.counters = ScanCounters();
  ctx.pointingHere.clear();
  ctx.desktopLinkFound = false;
  ctx.unlistedFolders = 0;
  ctx.otherFailure = false;
  ctx.capReached = false;
  ctx.linksLeftAlone = 0;
  // Stays false until the last line, so a pass that breaks off in between cannot be reported as
  // complete.
  ctx.passFinished = false;
  const DWORD started = GetTickCount();

  // All shortcuts are collected before the first is repaired; renaming during the listing could
  // make the same file turn up twice under different names.
  std::vector<FoundShortcut> found;
  std::vector<std::wstring> notSearched;
  for (const ShortcutFolder& folder : ctx.folders) {
    if (ctx.closing()) break;
    if (ctx.testMode() || ctx.elevated())
      logPrintf("lnk fix: folder %s (%s)", wideToUtf8(folder.path).c_str(), kindLabel(folder.kind));
    if (!collectShortcuts(ctx, folder.path, folder.depth, folder.kind, found, notSearched)) {
      // Read before anything else, since the logging below could change the last error.
      const DWORD error = GetLastError();
      ++ctx.unlistedFolders;
      logPrintf("lnk fix: folder %s cannot be listed: %s", wideToUtf8(folder.path).c_str(), errorText(error).c_str());
    }
  }
  reportCap(ctx, notSearched);
  for (const FoundShortcut& shortcut : found) {
    if (ctx.closing()) break;
    repairShortcut(ctx, shortcut.path, shortcut.kind);
  }
  if (!ctx.closing()) renameUninstallEntry(ctx);
  if (!ctx.closing() && !ctx.elevated()) ensureDesktopShortcut(ctx);

  const ScanCounters& c = ctx.counters;
  // Taken once, so the summary line and passFinished agree even if the stop arrives between them.
  const bool stopped = ctx.closing();
  logPrintf("lnk fix: %d .lnk in %d folder(s), %d opened, %d point here: icon fixed %d, renamed %d, duplicates "
            "deleted %d, no write access %d, failed %d, given up %d (%lu ms)%s",
            c.found, static_cast<int>(ctx.folders.size()), c.opened, c.pointing, c.iconFixed, c.renamed,
            c.duplicatesDeleted, c.noWriteAccess, c.failed, c.givenUp,
            static_cast<unsigned long>(GetTickCount() - started), stopped ? " - stopped: launcher closing" : "");
  // The elevated pass does not ask again, otherwise a shortcut it cannot change either would lead
  // to request after request.
  if (!ctx.elevated() && c.needsAdmin > 0 && !ctx.closing()) requestAdminRepair(ctx);
  ctx.passFinished = !stopped;
}
