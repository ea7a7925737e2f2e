// The steps of one repair pass, in the order the pass runs them. The repair's own thread,
// with COM set up.
#pragma once
#include <string>
#include <vector>

#include "shortcuts/shell_link.h"
#include "shortcuts/shortcut_context.h"

struct FoundShortcut {
  std::wstring path;
  int kind = kKindDesktop;
};

constexpr size_t kMaxShortcuts = 4000;

// Appends the folder's shortcuts (and those of its sub-folders, depth levels down) to
// list; false when the folder itself cannot be listed. A folder left (wholly or in part)
// because list is full goes to notSearched.
bool collectShortcuts(const ShortcutContext& ctx, const std::wstring& folder, int depth, int kind,
                      std::vector<FoundShortcut>& list, std::vector<std::wstring>& notSearched);
// Whether the file mentions the launcher's name at all (so it is worth opening).
bool quickTest(const ShortcutContext& ctx, const std::wstring& path);
bool pointsHere(const ShortcutContext& ctx, const ShellLink& link, const std::wstring& path, bool log);
void repairShortcut(ShortcutContext& ctx, const std::wstring& path, int kind);

// The whole pass: folders, shortcuts, the uninstall entry, the desktop shortcut, the
// summary line and the administrator request.
void runScanPass(ShortcutContext& ctx);

void renameUninstallEntry(ShortcutContext& ctx);
void ensureDesktopShortcut(ShortcutContext& ctx);
void requestAdminRepair(ShortcutContext& ctx);

// Makes the shell show the current icons when the executables changed since last time.
void refreshIcons(ShortcutContext& ctx);
