// Paths and rights as the shortcut repair compares and checks them. Any thread.
#pragma once
#include <windows.h>

#include <string>

#include "shortcuts/shortcut_context.h"

// Environment variables expanded, absolute, long form, without the extended-length
// prefixes ("\\?\UNC\" leaves a "\\" path) and without a trailing separator (a drive root
// keeps its own).
std::wstring normalizePath(const std::wstring& path);
// Ordinal comparison with case folding, as the system compares file names.
bool samePath(const std::wstring& a, const std::wstring& b);
// The part after the last "\" and the part before it.
std::wstring fileNameOf(const std::wstring& path);
std::wstring folderOf(const std::wstring& path);  // "C:\" for a file in the drive root
std::wstring joinPath(const std::wstring& folder, const std::wstring& name);

// Whether the current process's token would be granted mask on the file or folder; true
// when its security descriptor cannot be read.
bool canAccess(const std::wstring& path, DWORD mask);
// The same for an open registry key.
bool canAccessKey(HKEY key, DWORD mask);

constexpr DWORD kAddFileOrWriteData = 0x2;
constexpr DWORD kDeleteSelf = 0x10000;
constexpr DWORD kDeleteChild = 0x40;

bool pathExists(const std::wstring& path);
bool isReadOnlyFile(const std::wstring& path);
// Through the context's access checks: deleting or renaming the shortcut needs its own
// delete right or its folder's delete-child right.
bool mayDelete(const ShortcutContext& ctx, const std::wstring& path);
bool mayAddFile(const ShortcutContext& ctx, const std::wstring& folder);
bool mayWriteData(const ShortcutContext& ctx, const std::wstring& path);
