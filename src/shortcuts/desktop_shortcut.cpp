// The desktop shortcut, created once per launcher path: its state value records that the
// desktop got one (or had one, or had the name taken) so it is never forced back.
#include <windows.h>
#include <shlobj.h>

#include "base/log.h"
#include "base/settings.h"
#include "base/wintext.h"
#include "shortcuts/shortcut_paths.h"
#include "shortcuts/shortcut_records.h"
#include "shortcuts/shortcut_steps.h"

namespace {

std::wstring desktopFolder(const ShortcutContext& ctx) {
  if (ctx.testMode()) {
    for (const ShortcutFolder& folder : ctx.folders)
      if (folder.kind == kKindDesktop) return folder.path;
    return std::wstring();
  }
  PWSTR path = nullptr;
  std::wstring out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Desktop, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path)
    out = normalizePath(path);
  CoTaskMemFree(path);
  return out;
}

HRESULT createShortcut(const ShortcutContext& ctx, const std::wstring& path) {
  ShellLink link;
  HRESULT hr = S_OK;
  if (!link.create(&hr)) return hr;
  hr = link.setTarget(ctx.launcherLinkPath);
  if (SUCCEEDED(hr)) hr = link.setWorkingFolder(ctx.gameFolder);
  if (SUCCEEDED(hr)) hr = link.setIcon(ctx.launcherLinkPath, 0);
  if (SUCCEEDED(hr)) hr = link.setDescription(kLinkDescription);
  // Saved beside it and moved in without replacing: a link leading nowhere under the name
  // (it looks like nothing is there) is never written through.
  const std::wstring temp = path + L".kvtmp";
  if (SUCCEEDED(hr)) hr = link.save(temp);
  if (SUCCEEDED(hr) && !MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH))
    hr = HRESULT_FROM_WIN32(GetLastError());
  DeleteFileW(temp.c_str());
  return hr;
}

}  // namespace

void ensureDesktopShortcut(ShortcutContext& ctx) {
  if (readSettingInt(L"Launcher", L"DesktopLnk", 1) == 0) {
    logPrintf("desktop lnk: off (KVLauncher.ini DesktopLnk=0)");
    return;
  }
  const std::wstring stateName = launcherValueName(ctx, L"desklnk");
  std::wstring state;
  if (registryText(ctx, stateName, &state)) return;

  const std::wstring folder = desktopFolder(ctx);
  if (folder.empty() || !pathExists(folder)) {
    logPrintf("desktop lnk: no desktop folder, will try again at the next start");
    return;
  }
  if (ctx.desktopLinkFound) {
    setRegistryText(ctx, stateName, L"found");
    logPrintf("desktop lnk: a desktop has a shortcut to this launcher already");
    return;
  }
  const std::wstring path = joinPath(folder, kLinkName);
  if (pathExists(path)) {
    setRegistryText(ctx, stateName, L"taken");
    logPrintf("desktop lnk: %s exists already and is not a shortcut to this launcher: left alone",
              wideToUtf8(path).c_str());
    return;
  }
  if (!mayAddFile(ctx, folder)) {
    ++ctx.counters.noWriteAccess;
    logPrintf("lnk fix:   %s skipped: no write access here", "desktop shortcut");
    return;  // nothing written: the next start looks again
  }
  if (givenUp(ctx, path, "create")) return;
  const HRESULT hr = createShortcut(ctx, path);
  if (FAILED(hr)) return recordFailure(ctx, path, "create", static_cast<DWORD>(hr));
  clearFailure(ctx, path, "create");
  setRegistryText(ctx, stateName, L"created");
  SHChangeNotify(SHCNE_CREATE, SHCNF_PATHW | SHCNF_FLUSH, path.c_str(), nullptr);
  logPrintf("desktop lnk: created %s", wideToUtf8(path).c_str());
}
