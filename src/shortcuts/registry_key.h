// An owned registry key and reading a text value from one. Any thread.
#pragma once
#include <windows.h>

#include <string>

#include "base/handles.h"

struct RegistryKeyTraits {
  static HKEY none() { return nullptr; }
  static bool isValid(HKEY k) { return k != nullptr; }
  static void close(HKEY k) { RegCloseKey(k); }
};
using UniqueKey = ScopedResource<HKEY, RegistryKeyTraits>;

UniqueKey openRegistryKey(HKEY root, const std::wstring& path, REGSAM access);
// A REG_SZ or REG_EXPAND_SZ value as stored (not expanded); false when missing or of
// another type.
bool readKeyText(HKEY key, const wchar_t* name, std::wstring* value);
