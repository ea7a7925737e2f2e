// The installer's uninstall entry still carrying the old product name gets the new one,
// when it belongs to this game folder.
#include "base/log.h"
#include "base/wintext.h"
#include "shortcuts/registry_key.h"
#include "shortcuts/shortcut_paths.h"
#include "shortcuts/shortcut_steps.h"

namespace {
const wchar_t kOldDisplayName[] = L"Ferrow";
const wchar_t kNewDisplayName[] = L"OrvaneFerrow";
}  // namespace

void renameUninstallEntry(ShortcutContext& ctx) {
  // The first open asks for read access only, so a missing, incomplete or foreign entry is left
  // alone without touching a counter.
  UniqueKey key = openRegistryKey(ctx.uninstallRoot, ctx.uninstallKey, KEY_READ | ctx.uninstallView);
  if (!key) return;
  std::wstring displayName, installLocation;
  if (!readKeyText(key.get(), L"DisplayName", &displayName) ||
      !readKeyText(key.get(), L"InstallLocation", &installLocation))
    return;
  // An empty location is turned away before it is normalized. After a successful rename the old
  // name no longer matches, so later passes stop here.
  if (installLocation.empty() || !samePath(normalizePath(installLocation), ctx.gameFolder) ||
      !samePath(displayName, kOldDisplayName))
    return;
  // Write access is asked about first, so a key the user may not change counts in needsAdmin and
  // does not set otherFailure.
  if (!ctx.keyAccess(key.get(), KEY_SET_VALUE)) {
    ++ctx.counters.needsAdmin;
    logPrintf("lnk fix: the uninstall entry still has the old name: no write access");
    return;
  }
  HKEY raw = nullptr;
  LONG rc = RegOpenKeyExW(ctx.uninstallRoot, ctx.uninstallKey.c_str(), 0, KEY_SET_VALUE | ctx.uninstallView, &raw);
  UniqueKey writable(rc == ERROR_SUCCESS ? raw : nullptr);
  // REG_SZ data is sized in bytes with its terminator: 13 wide characters make 26 bytes.
  if (rc == ERROR_SUCCESS)
    rc = RegSetValueExW(writable.get(), L"DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(kNewDisplayName),
                        sizeof kNewDisplayName);
  if (rc == ERROR_SUCCESS) {
    logPrintf("lnk fix: the uninstall entry got the new name");
  } else {
    ctx.otherFailure = true;
    logPrintf("lnk fix: the uninstall entry name not changed: %s", errorText(static_cast<uint32_t>(rc)).c_str());
  }
}
