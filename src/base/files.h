// Paths in the game folder, file facts, whole-file reads, atomic replacement and the
// engine's interruptible wait. Any thread; nothing here logs.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

// baseDir + "\" + relative, with every "/" of the relative path turned into "\".
std::wstring baseDirPath(const std::wstring& relative);
std::wstring baseDirPathAscii(const std::string& relative);

// Creates the folders above a file path (split at "\" only).
bool ensureParentDir(const std::wstring& path);

bool getFileInfo(const std::wstring& path, uint64_t* size = nullptr, uint64_t* lastWrite = nullptr,
                 bool* isFolder = nullptr);

std::wstring formatMegabytes(uint64_t bytes);  // "1.50 MB" (MiB)

// False for files of 4 GiB and more or above maximum; the system error stays in place.
bool readWholeFile(const std::wstring& path, std::string& out, uint64_t maximum);

// path + ".tmp", flushed, then moved over path with write-through. On failure the
// temporary file is gone and GetLastError names the step that failed.
bool writeFileAtomic(const std::wstring& path, const void* bytes, size_t length);
inline bool writeFileAtomic(const std::wstring& path, const std::string& bytes) {
  return writeFileAtomic(path, bytes.data(), bytes.size());
}

// "No such file" and "no such folder".
inline bool isMissingError(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// The file pointer to offset from the start.
bool seekTo(HANDLE file, uint64_t offset);
// One WriteFile of size bytes; a short write fails too, with ERROR_DISK_FULL as the system
// error (a failed write keeps its own). written: the bytes the system took.
bool writeAll(HANDLE file, const void* bytes, DWORD size, DWORD& written);

bool isSignalled(HANDLE event);
// True when the stop event fired during the wait; without an event it just sleeps.
bool waitOrSleep(HANDLE stopEvent, uint32_t milliseconds);
