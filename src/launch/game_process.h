// Whether the game client of this folder runs, and the comparison of paths by file
// identity it rests on. Any thread (the update run calls isGameRunningHere on its own).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

// The game client's executable name.
extern const wchar_t* const kGameClientExe;  // kGameClientNameW (base/process.h)

// What names one file or folder whatever path reaches it (a link, a junction, another
// drive letter, another letter case).
struct FileIdentity {
  uint32_t volumeSerial = 0;
  uint64_t fileIndex = 0;
};
// None when the path cannot be opened or read; GetLastError then holds the system's error.
std::optional<FileIdentity> fileIdentity(const std::wstring& path);

// True when both paths name the same file or folder (volume serial and file index);
// when either cannot be opened, the texts compared ignoring case.
bool sameFile(const std::wstring& a, const std::wstring& b);
// Full path of the process's executable; empty when it cannot be opened or queried.
std::wstring processImagePath(unsigned long processId);
// True when a process of the game client runs from baseDir. A client whose path cannot
// be read (another user's) is logged and ignored, so it never blocks the update.
bool isGameRunningHere();
