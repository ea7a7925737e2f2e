// The repair's records under its registry base key (HKEY_CURRENT_USER): named texts and
// the failure counts per shortcut and action. The repair's own thread.
#pragma once
#include <windows.h>

#include <string>

#include "shortcuts/shortcut_context.h"

// Value names: the launcher path lower-cased + "|" + what.
std::wstring launcherValueName(const ShortcutContext& ctx, const wchar_t* what);
bool registryText(const ShortcutContext& ctx, const std::wstring& name, std::wstring* value);
bool setRegistryText(const ShortcutContext& ctx, const std::wstring& name, const std::wstring& value);

// Actions: "create", "rename", "delete", "icon". Two failures give an action up.
DWORD failureCount(const ShortcutContext& ctx, const std::wstring& path, const char* action);
void recordFailure(ShortcutContext& ctx, const std::wstring& path, const char* action, DWORD code);
void clearFailure(const ShortcutContext& ctx, const std::wstring& path, const char* action);
bool givenUp(ShortcutContext& ctx, const std::wstring& path, const char* action);

constexpr DWORD kFailuresToGiveUp = 2;
