#include "base/folder_walk.h"

#include <vector>

#include "base/handles.h"

namespace {

bool isDots(const wchar_t* name) { return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0; }

// Stops at the first entry visit refuses; false then, or when the folder cannot be listed.
bool listUntil(const std::wstring& root, const std::wstring& relative,
               const std::function<bool(const WalkEntry&)>& visit) {
  const std::wstring folder = relative.empty() ? root : root + L"\\" + relative;
  WIN32_FIND_DATAW found;
  UniqueFindHandle find(FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                         nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (!find) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    if (isDots(found.cFileName)) continue;
    WalkEntry entry;
    entry.relative = relative.empty() ? found.cFileName : relative + L"\\" + found.cFileName;
    entry.path = root + L"\\" + entry.relative;
    entry.attributes = found.dwFileAttributes;
    entry.lastWriteTime = (static_cast<uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) |
                          found.ftLastWriteTime.dwLowDateTime;
    if (!visit(entry)) return false;
  } while (FindNextFileW(find.get(), &found));
  return true;
}

bool walkBelow(const std::wstring& root, const std::wstring& relative,
               const std::function<bool(const WalkEntry&)>& visit) {
  std::vector<std::wstring> folders;
  const bool listed = listUntil(root, relative, [&](const WalkEntry& entry) {
    if (!visit(entry)) return false;
    if (entry.isFolder() && !entry.isReparsePoint()) folders.push_back(entry.relative);
    return true;
  });
  if (!listed) return false;
  for (const std::wstring& sub : folders)
    if (!walkBelow(root, sub, visit)) return false;
  return true;
}

}  // namespace

bool walkFolder(const std::wstring& folder, const std::function<bool(const WalkEntry&)>& visit) {
  return walkBelow(folder, std::wstring(), visit);
}

bool listFolder(const std::wstring& root, const std::wstring& relative,
                const std::function<void(const WalkEntry&)>& visit) {
  return listUntil(root, relative, [&](const WalkEntry& entry) {
    visit(entry);
    return true;
  });
}
