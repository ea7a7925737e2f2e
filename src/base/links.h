// Links below the game folder: symbolic links, junctions and other reparse points (under
// wine, Unix symbolic links; a link to a folder shows as a reparse point there, a link to
// a file only by where it leads). Nothing is written, moved or deleted through one. Any
// thread; nothing here logs.
#pragma once
#include <string>

// The first part of path (a full path in the game folder) that exists and is a link, as a
// path relative to the game folder with "/"; empty when there is none (or path lies
// outside the game folder).
std::string linkOnPath(const std::wstring& path);

// Whether an open handle is the file at path in the game folder, not one a link leads to
// (true when that cannot be told).
bool handleIsAt(void* handle, const std::wstring& path);

// Whether path itself (not a folder above it) is a link.
bool isLink(const std::wstring& path);

// Removes path when it is a link, as the link: only when the system opens the link itself
// (wine opens where it leads, so there nothing is removed). False when not removed.
bool removeLinkItself(const std::wstring& path);
