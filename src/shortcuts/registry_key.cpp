/*
 * Opens keys as owned handles and reads text values in two queries, first for type and size, then
 * for the data.
 */
#include "shortcuts/registry_key.h"

#include <vector>

UniqueKey openRegistryKey(HKEY root, const std::wstring& path, REGSAM access) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, access, &key) != ERROR_SUCCESS) return UniqueKey();
  return UniqueKey(key);
}

bool readKeyText(HKEY key, const wchar_t* name, std::wstring* value) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS)
    return false;
  // Stored text may lack its terminator. For "ab" in 4 bytes the buffer has 3 units, and index 2
  // receives the null.
  buffer[size / sizeof(wchar_t) < buffer.size() ? size / sizeof(wchar_t) : buffer.size() - 1] = L'\0';
  value->assign(buffer.data());
  return true;
}
