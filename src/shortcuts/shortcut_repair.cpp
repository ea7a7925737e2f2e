// The repair of one shortcut that starts this launcher: its name on a desktop, a
// duplicate beside it, and its icon. Every change is announced to the shell.
#include <windows.h>
#include <shlobj.h>

#include "base/links.h"
#include "base/log.h"
#include "base/text.h"
#include "base/wintext.h"
#include "shortcuts/shortcut_paths.h"
#include "shortcuts/shortcut_records.h"
#include "shortcuts/shortcut_steps.h"

namespace {

std::string utf8(const std::wstring& text) { return wideToUtf8(text); }

// Counts only the missing access. Callers raise needsAdmin themselves, and only where an elevated
// pass could do better.
void logSkipped(ShortcutContext& ctx, const char* what) {
  ++ctx.counters.noWriteAccess;
  logPrintf("lnk fix:   %s skipped: no write access here", what);
}

void announce(LONG event, const std::wstring& path, const std::wstring* second = nullptr) {
  // The flush flag makes the call wait until the shell has handled the event. The second path is
  // used for a rename, which needs both names.
  SHChangeNotify(event, SHCNF_PATHW | SHCNF_FLUSH, path.c_str(), second ? second->c_str() : nullptr);
}

// The old-named desktop shortcut has a twin under the new name that points here too.
// Returns true when the old one is gone.
bool dropDuplicate(ShortcutContext& ctx, const std::wstring& path) {
  // DeleteFileW refuses a read-only file whatever the rights are, so needsAdmin is not raised:
  // elevation would not help.
  if (isReadOnlyFile(path)) {
    logSkipped(ctx, "delete of the old duplicate (read-only file)");
    return false;
  }
  if (!mayDelete(ctx, path)) {
    logSkipped(ctx, "delete of the old duplicate");
    // A count above 0 makes runScanPass ask for the administrator repair at its end.
    ++ctx.counters.needsAdmin;
    return false;
  }
  // Asked after the access checks, which record no failure, so missing rights do not use up the
  // attempts.
  if (givenUp(ctx, path, "delete")) return false;
  if (!DeleteFileW(path.c_str())) {
    recordFailure(ctx, path, "delete", GetLastError());
    return false;
  }
  ++ctx.counters.duplicatesDeleted;
  clearFailure(ctx, path, "delete");
  announce(SHCNE_DELETE, path);
  logPrintf("lnk fix:   deleted: the new name is there already and points here too");
  return true;
}

// Renames the shortcut in place; path becomes the new one on success.
void renameToNewName(ShortcutContext& ctx, std::wstring& path, const std::wstring& newPath) {
  // A rename takes one name out of the folder and adds another, so it needs the right to delete
  // and the right to add.
  if (!mayDelete(ctx, path) || !mayAddFile(ctx, folderOf(path))) {
    logSkipped(ctx, "rename");
    ++ctx.counters.needsAdmin;
    return;
  }
  if (givenUp(ctx, path, "rename")) return;
  // Without flags an existing target is not replaced: if a file takes the new name after the
  // caller's pathExists check, the move fails and that file survives.
  if (!MoveFileExW(path.c_str(), newPath.c_str(), 0)) {
    // Logged as an HRESULT, so access denied, error 5, appears as 0x80070005; the delete above
    // logs the plain 0x00000005.
    recordFailure(ctx, path, "rename", static_cast<DWORD>(HRESULT_FROM_WIN32(GetLastError())));
    return;
  }
  ++ctx.counters.renamed;
  // The failure count is stored under the old path, so that is kept for clearing it once path, the
  // caller's variable, has changed.
  const std::wstring oldPath = path;
  path = newPath;
  clearFailure(ctx, oldPath, "rename");
  announce(SHCNE_RENAMEITEM, oldPath, &newPath);
  logPrintf("lnk fix:   renamed to the new name");
}

// Changes the icon in the loaded link and saves it to path, which may already be the new name. A
// failure of either step counts once, under that path. Missing rights raise noWriteAccess but not
// needsAdmin.
void fixIcon(ShortcutContext& ctx, ShellLink& link, const std::wstring& path) {
  if (isReadOnlyFile(path)) return logSkipped(ctx, "icon (read-only file)");
  if (!mayWriteData(ctx, path)) return logSkipped(ctx, "icon");
  if (givenUp(ctx, path, "icon")) return;
  HRESULT hr = link.setIcon(ctx.launcherLinkPath, 0);
  if (SUCCEEDED(hr)) hr = link.save(path);
  if (FAILED(hr)) return recordFailure(ctx, path, "icon", static_cast<DWORD>(hr));
  ++ctx.counters.iconFixed;
  clearFailure(ctx, path, "icon");
  announce(SHCNE_UPDATEITEM, path);
  logPrintf("lnk fix:   icon set to this exe, icon 0");
}

}  // namespace

void repairShortcut(ShortcutContext& ctx, const std::wstring& original, int kind) {
  ++ctx.counters.found;
  // The tests run from cheap to costly: raw bytes first, then loading the link, then comparing its
  // target. A shortcut that fails one is left untouched.
  if (!quickTest(ctx, original)) return;
  ShellLink link;
  if (!link.load(original)) return;
  ++ctx.counters.opened;
  if (!pointsHere(ctx, link, original, true)) return;
  ++ctx.counters.pointing;
  // Pinned shortcuts are only remembered as pointing here; their name and icon are not changed.
  if (kind == kKindPinned) {
    logPrintf("lnk fix: %s points here (%s)", utf8(original).c_str(), kindLabel(kind));
    ctx.pointingHere.push_back(original);
    return;
  }
  // Set before any change is tried, so the desktop counts as having a shortcut even if the rename
  // or the icon fails.
  if (kind == kKindDesktop) ctx.desktopLinkFound = true;

  std::wstring iconPath;
  int iconIndex = 0;
  link.iconLocation(&iconPath, &iconIndex);
  // With no icon path the shell shows the target's own icon, which is already the launcher's. The
  // launcher's path with index 1 counts as wrong.
  const bool iconRight =
      iconPath.empty() || (samePath(normalizePath(iconPath), ctx.launcherLinkPath) && iconIndex == 0);
  const std::wstring newPath = joinPath(folderOf(original), kLinkName);
  const bool oldName = samePath(fileNameOf(original), kOldLinkName);
  logPrintf("lnk fix: %s points here (%s)%s%s", utf8(original).c_str(), kindLabel(kind),
            iconRight ? "" : formatString(" (icon %s,%d)", utf8(iconPath).c_str(), iconIndex).c_str(),
            oldName ? " (old name)" : "");

  // A shortcut file that is a link would be renamed, deleted or saved where it leads.
  if ((!iconRight || (oldName && kind == kKindDesktop)) && isLink(original)) {
    // Reached only when a change was due; a link whose icon and name are right passes on. The
    // count makes the pass result 1.
    ++ctx.linksLeftAlone;
    logPrintf("lnk fix:   left alone: this shortcut is a link, never written through");
    ctx.pointingHere.push_back(original);
    return;
  }
  std::wstring path = original;
  if (oldName && kind == kKindDesktop) {
    if (pathExists(newPath)) {
      ShellLink twin;
      // Only a twin that starts this launcher justifies deleting the old shortcut. The twin's icon
      // is not repaired here but when the scan visits the twin itself.
      if (twin.load(newPath) && pointsHere(ctx, twin, newPath, false)) {
        // A deleted file must not be listed as pointing here; one that could not be deleted still
        // is.
        if (!dropDuplicate(ctx, path)) ctx.pointingHere.push_back(path);
        return;
      }
      logPrintf("lnk fix:   the new name is taken by a shortcut to something else: keeping the old name");
    } else {
      renameToNewName(ctx, path, newPath);
    }
  }
  // Comes after the rename and uses path, because saving to original would create the old name
  // again.
  if (!iconRight) fixIcon(ctx, link, path);
  ctx.pointingHere.push_back(path);
}
