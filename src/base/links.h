// Links below the game folder: symbolic links, junctions and other reparse points (under
// wine, Unix symbolic links; a link to a folder shows as a reparse point there, a link to
// a file only by where it leads). Nothing is written, moved or deleted through one. Any
// thread; nothing here logs.
#pragma once
#include <mutex>
#include <set>
#include <string>

// Folders below the game folder whose real path linkOnPath found to be their own, so that
// a download pass over thousands of files in a few folders opens each folder once to ask
// where it leads; their attributes are still looked at every time (a folder replaced by
// a link since shows as a reparse point). Any thread.
class ProvenFolders {
 public:
  bool has(const std::wstring& relative);
  void add(const std::wstring& relative);

 private:
  std::mutex lock_;
  std::set<std::wstring> folders_;  // relative to the game folder, "\\", lower-cased
};

// The first part of path (a full path in the game folder) that exists and is a link, as a
// path relative to the game folder with "/"; empty when there is none (or path lies
// outside the game folder). The real paths of folders in proven (when given) are taken as
// checked; those found good are added to it.
std::string linkOnPath(const std::wstring& path, ProvenFolders* proven = nullptr);

// Whether an open handle is the file at path in the game folder, not one a link leads to
// (true when that cannot be told).
bool handleIsAt(void* handle, const std::wstring& path);

// Whether path itself (not a folder above it) is a link.
bool isLink(const std::wstring& path);

// Removes path when it is a link, as the link: only when the system opens the link itself
// (wine opens where it leads, so there nothing is removed). False when not removed.
bool removeLinkItself(const std::wstring& path);
