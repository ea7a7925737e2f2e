// The repair's set-up: the launcher's paths, the registry keys and the folders by mode.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "base/files.h"
#include "base/process.h"
#include "base/wintext.h"
#include "shortcuts/shortcut_context.h"
#include "shortcuts/shortcut_paths.h"

// repairShortcut renames an old-named shortcut to this only on a desktop; in the start menu
// kOldLinkName stays as it is.
const wchar_t kLinkName[] = L"OrvaneFerrow.lnk";
const wchar_t kOldLinkName[] = L"Ferrow.lnk";
const wchar_t kLinkDescription[] = L"OrvaneFerrow";

namespace {

const wchar_t kNormalKey[] = L"Software\\KVLauncher\\LnkIcon";
const wchar_t kTestKey[] = L"Software\\KVLauncher\\LnkTest";
const wchar_t kInstallerKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{5A0C1E42-7B3D-4F19-9E6A-2C8D4B71F03E}_is1";
// Applies to a test folder of any kind, so one marked as a desktop is searched four levels down,
// while the real desktops use 0, their top level only.
constexpr int kTestDepth = 4;

// Asked without verification: a folder that does not exist yet still has its path.
void addKnownFolder(std::vector<ShortcutFolder>& out, REFKNOWNFOLDERID id, int depth, int kind) {
  PWSTR path = nullptr;
  // A folder the system cannot name is left out here, so the pass does not count it as unlisted.
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path && *path)
    out.push_back({normalizePath(path), depth, kind});
  // Runs on failure too: the call may leave null in path, which CoTaskMemFree accepts.
  CoTaskMemFree(path);
}

// The first entry for a path wins and keeps its depth and kind; a later one that differs only in
// case is dropped, so no folder is searched twice.
void addUnique(std::vector<ShortcutFolder>& list, const ShortcutFolder& folder) {
  for (const ShortcutFolder& f : list)
    if (samePath(f.path, folder.path)) return;
  list.push_back(folder);
}

// Shortcut files carry their 8-bit paths in the system's code page.
std::string wideToAnsi(const std::wstring& text) {
  if (text.empty()) return std::string();
  // The first call only measures. The length is passed explicitly, so no terminating null is
  // counted or written into the result.
  int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

}  // namespace

const char* kindLabel(int kind) {
  switch (kind) {
    case kKindStartMenu:
      return "start menu: icon only";
    case kKindPinned:
      return "pinned: refresh only";
    default:
      return "desktop";
  }
}

// Without a stop event the answer is false, so a pass that was given none runs to its end.
bool ShortcutContext::closing() const { return stopEvent && isSignalled(stopEvent); }

void prepareShortcuts(ShortcutContext& ctx, ShortcutMode mode, const std::vector<TestFolderPiece>& testFolders) {
  ctx.mode = mode;
  ctx.launcherLinkPath = normalizePath(exePath);
  ctx.clientLinkPath = normalizePath(baseDirPath(kGameClientNameW));
  // "D:" alone means the current folder on that drive, so it becomes "D:\" before normalizePath
  // makes it absolute.
  ctx.gameFolder = normalizePath(baseDir.size() == 2 && baseDir[1] == L':' ? baseDir + L"\\" : baseDir);
  // For "D:\Games\Run.exe" the key is "run.exe"; quickTest looks for it in the raw bytes of each
  // shortcut file.
  ctx.launcherFileKey = wideToAnsi(lowerCopy(fileNameOf(ctx.launcherLinkPath)));
  ctx.registryKey = mode == ShortcutMode::Test ? kTestKey : kNormalKey;
  if (mode == ShortcutMode::Test) {
    ctx.uninstallRoot = HKEY_CURRENT_USER;
    // The test's uninstall entry sits below its own key, under HKEY_CURRENT_USER, so a test
    // neither needs administrator rights nor reaches the installer's entry.
    ctx.uninstallKey = ctx.registryKey + L"\\Uninstall";
    ctx.uninstallView = 0;
  } else {
    ctx.uninstallRoot = HKEY_LOCAL_MACHINE;
    ctx.uninstallKey = kInstallerKey;
    ctx.uninstallView = KEY_WOW64_32KEY;  // where the 32-bit installer wrote it
  }
  // Only filled in when unset: a check the caller has put into the context beforehand is kept.
  if (!ctx.fileAccess) ctx.fileAccess = &canAccess;
  if (!ctx.keyAccess) ctx.keyAccess = &canAccessKey;

  std::vector<ShortcutFolder> found;
  if (mode == ShortcutMode::Test) {
    // An empty path has to be skipped: joinPath would turn it into "\*", which lists the root of
    // the current drive.
    for (const TestFolderPiece& piece : testFolders)
      if (!piece.path.empty()) found.push_back({normalizePath(piece.path), kTestDepth, piece.kind});
  } else if (mode == ShortcutMode::Elevated) {
    addKnownFolder(found, FOLDERID_PublicDesktop, 0, kKindDesktop);
    addKnownFolder(found, FOLDERID_CommonPrograms, 4, kKindStartMenu);
  } else {
    addKnownFolder(found, FOLDERID_Desktop, 0, kKindDesktop);
    addKnownFolder(found, FOLDERID_PublicDesktop, 0, kKindDesktop);
    addKnownFolder(found, FOLDERID_Programs, 4, kKindStartMenu);
    addKnownFolder(found, FOLDERID_CommonPrograms, 4, kKindStartMenu);
    addKnownFolder(found, FOLDERID_UserPinned, 1, kKindPinned);
  }
  // Emptied first, so preparing the same context again replaces the folders instead of adding to
  // them.
  ctx.folders.clear();
  for (const ShortcutFolder& folder : found) addUnique(ctx.folders, folder);
}

// 0 means nothing was left undone. One shortcut skipped for lack of write access gives 1 even when
// all others were repaired, and so does a pass that was stopped early, because passFinished is
// still false.
int shortcutPassResult(const ShortcutContext& ctx) {
  const ScanCounters& c = ctx.counters;
  const bool clean = ctx.passFinished && c.failed == 0 && c.noWriteAccess == 0 && c.needsAdmin == 0 &&
                     c.givenUp == 0 && ctx.unlistedFolders == 0 && !ctx.otherFailure && !ctx.capReached &&
                     ctx.linksLeftAlone == 0;
  return clean ? 0 : 1;
}
