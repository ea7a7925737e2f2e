// Listing a folder of the game folder with everything below it, never through a link: a
// folder that is a reparse point is reported but not entered. Any thread; nothing logs.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

struct WalkEntry {
  std::wstring path;      // full path
  std::wstring relative;  // below the walked folder, "\" separated
  DWORD attributes = 0;
  uint64_t lastWriteTime = 0;  // FILETIME ticks
  bool isFolder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
  bool isReparsePoint() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
};

// Calls visit for every entry below folder, a folder before what it holds; visit returns
// false to end the walk. False when the walk was ended so, or a folder could not be listed
// (GetLastError tells why).
bool walkFolder(const std::wstring& folder, const std::function<bool(const WalkEntry&)>& visit);

// Calls visit for every entry directly in root\relative (relative "" for root itself),
// relative paths given below root. False when the folder could not be listed.
bool listFolder(const std::wstring& root, const std::wstring& relative, const std::function<void(const WalkEntry&)>& visit);
