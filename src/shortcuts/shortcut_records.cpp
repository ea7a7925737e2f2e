/*
 * Stores the repair's named texts and its failure counts in the registry of the current user, so
 * that an action that keeps failing is dropped across runs. Callers ask givenUp before an action
 * and afterwards call recordFailure or clearFailure with the same path and action. The counts lie
 * in the "Fail" sub-key, one value for each pair of shortcut and action. Reading does not create a
 * key; writing creates it when it is missing.
 */
#include "shortcuts/shortcut_records.h"

#include "base/log.h"
#include "base/process.h"
#include "base/wintext.h"
#include "shortcuts/registry_key.h"

namespace {

UniqueKey openKey(const std::wstring& path, bool write) {
  if (!write) return openRegistryKey(HKEY_CURRENT_USER, path, KEY_READ);
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return UniqueKey();
  return UniqueKey(key);
}

std::wstring failKey(const ShortcutContext& ctx) { return ctx.registryKey + L"\\Fail"; }

std::wstring failName(const std::wstring& path, const char* action) {
  // Gives names such as "d:\desk\ferrow.lnk|rename". Lower case lets two spellings of a path share
  // one count, and "|" cannot occur in a Windows file name, so path and action stay apart.
  return lowerCopy(path) + L"|" + widenAscii(action);
}

}  // namespace

std::wstring launcherValueName(const ShortcutContext& ctx, const wchar_t* what) {
  return lowerCopy(ctx.launcherLinkPath) + L"|" + what;
}

bool registryText(const ShortcutContext& ctx, const std::wstring& name, std::wstring* value) {
  UniqueKey key = openKey(ctx.registryKey, false);
  if (!key) return false;
  return readKeyText(key.get(), name.c_str(), value);
}

bool setRegistryText(const ShortcutContext& ctx, const std::wstring& name, const std::wstring& value) {
  UniqueKey key = openKey(ctx.registryKey, true);
  if (!key) return false;
  // The size is in bytes and includes the terminating null: "abc" is written as (3 + 1) * 2 = 8
  // bytes.
  return RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

DWORD failureCount(const ShortcutContext& ctx, const std::wstring& path, const char* action) {
  UniqueKey key = openKey(failKey(ctx), false);
  if (!key) return 0;
  DWORD value = 0, type = 0, size = sizeof value;
  // A value that is missing, of another type or of another size counts as no failure.
  if (RegQueryValueExW(key.get(), failName(path, action).c_str(), nullptr, &type,
                       reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value)
    return 0;
  return value;
}

void recordFailure(ShortcutContext& ctx, const std::wstring& path, const char* action, DWORD code) {
  ++ctx.counters.failed;
  // The first failure stores 1 and the second 2, which is the limit. If the key cannot be written,
  // the pass still counts the failure but the next one starts from the old number.
  const DWORD count = failureCount(ctx, path, action) + 1;
  logPrintf("lnk fix:   %s failed (0x%08lX), failure %lu of %lu", action, static_cast<unsigned long>(code),
            static_cast<unsigned long>(count), static_cast<unsigned long>(kFailuresToGiveUp));
  UniqueKey key = openKey(failKey(ctx), true);
  if (key)
    RegSetValueExW(key.get(), failName(path, action).c_str(), 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&count), sizeof count);
}

void clearFailure(const ShortcutContext& ctx, const std::wstring& path, const char* action) {
  // The right to set values is enough to delete one.
  UniqueKey key = openRegistryKey(HKEY_CURRENT_USER, failKey(ctx), KEY_SET_VALUE);
  if (key) RegDeleteValueW(key.get(), failName(path, action).c_str());
}

bool givenUp(ShortcutContext& ctx, const std::wstring& path, const char* action) {
  const DWORD count = failureCount(ctx, path, action);
  // Counts 0 and 1 let the action run, 2 stops it. Nothing here lowers the count, so the action
  // stays given up while its value remains, and each skip keeps shortcutPassResult at 1.
  if (count < kFailuresToGiveUp) return false;
  logPrintf("lnk fix:   %s skipped: it failed %lu times before, not trying again", action,
            static_cast<unsigned long>(count));
  ++ctx.counters.givenUp;
  return true;
}
