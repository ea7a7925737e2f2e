// Paths in the game folder, file facts, whole-file reads, atomic replacement and the
// engine's interruptible wait. Any thread; nothing here logs.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// baseDir + "\" + relative, with every "/" of the relative path turned into "\".
std::wstring baseDirPath(const std::wstring& relative);
std::wstring baseDirPathAscii(const std::string& relative);

// Creates the folders above a file path (split at "\" only).
bool ensureParentDir(const std::wstring& path);

bool getFileInfo(const std::wstring& path, uint64_t* size = nullptr, uint64_t* lastWrite = nullptr,
                 bool* isFolder = nullptr);

// getFileInfo of something that is a file, not a folder.
inline bool isPlainFile(const std::wstring& path, uint64_t* size = nullptr, uint64_t* lastWrite = nullptr) {
  bool folder = false;
  return getFileInfo(path, size, lastWrite, &folder) && !folder;
}

std::wstring formatMegabytes(uint64_t bytes);  // "1.50 MB" (MiB)

// False for files of 4 GiB and more or above maximum; the system error stays in place.
bool readWholeFile(const std::wstring& path, std::string& out, uint64_t maximum);

// Reads the open file from its current position to the end in blocks, looking for the
// bytes anywhere (also across blocks), with no limit on the file's size. False with
// "read: " and the system's text when a read fails.
bool streamContains(HANDLE file, const std::string& needle, bool& found, std::string& error);

// Flushes an existing file's bytes to the disk; false with GetLastError.
bool flushFileAt(const std::wstring& path);
// Creates or replaces the file (no sharing), writes everything in chunks and flushes; on
// failure the file is deleted and GetLastError says why.
bool writeFileFlushed(const std::wstring& path, const std::string& bytes);
// The same for content made a piece at a time: next(piece) points piece at the next one
// (valid until the next call), false after the last, so that a large text never stands
// whole in memory.
bool writeFileFlushedInPieces(const std::wstring& path, const std::function<bool(std::string_view& piece)>& next);
// The file holds exactly these bytes (compared a block at a time, never read whole).
bool fileHasBytes(const std::wstring& path, const std::string& bytes);
// writeFileFlushed into temp, then moved over path with write-through. On failure the
// temporary file is gone and GetLastError names the step that failed.
bool writeFileVia(const std::wstring& temp, const std::wstring& path, const std::string& bytes);
bool writeFileViaInPieces(const std::wstring& temp, const std::wstring& path,
                          const std::function<bool(std::string_view& piece)>& next);
// writeFileVia through path + ".tmp".
bool writeFileAtomic(const std::wstring& path, const void* bytes, size_t length);
inline bool writeFileAtomic(const std::wstring& path, const std::string& bytes) {
  return writeFileVia(path + L".tmp", path, bytes);  // no copy of what may be megabytes
}

// The engine's temporary files: beside the final file, a download in one piece (also a
// file being unpacked) and the joined parts of a segmented download; content for the packs
// is named by its digest in the game folder: "KVRes_" + its first 16 digits + tail.
constexpr wchar_t kDownloadTempSuffix[] = L".kvdl";
constexpr wchar_t kPartsTempSuffix[] = L".kvpart";
std::wstring packedTempPath(const std::string& sha256, const wchar_t* tail);

// "No such file" and "no such folder".
inline bool isMissingError(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// The disk (or the handle's quota) has no room left: 112 and 39.
inline bool isDiskFullError(DWORD error) { return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL; }

// The file pointer to offset from the start.
bool seekTo(HANDLE file, uint64_t offset);
// Renames an open file (opened with DELETE access) to path, over a file there when
// replace: one request where a move by name opens the file again.
bool renameOpenFile(HANDLE file, const std::wstring& path, bool replace);
// One WriteFile of size bytes; a short write fails too, with ERROR_DISK_FULL as the system
// error (a failed write keeps its own). written: the bytes the system took.
bool writeAll(HANDLE file, const void* bytes, DWORD size, DWORD& written);

// Copies size bytes from the current position of from to the current position of to,
// through the caller's buffer, block by block; onBlock (may be empty) sees each block.
// The first failure ends it, the system error in GetLastError (a short read
// ERROR_HANDLE_EOF, a short write ERROR_DISK_FULL); cancel (may be null) is looked at
// before each block.
enum class CopyStep { Done, ReadFailed, WriteFailed, Cancelled };
CopyStep copyBlocks(HANDLE from, HANDLE to, uint64_t size, void* buffer, DWORD bufferSize, HANDLE cancel,
                    const std::function<void(const void* block, DWORD size)>& onBlock);

bool isSignalled(HANDLE event);
// True when the stop event fired during the wait; without an event it just sleeps.
bool waitOrSleep(HANDLE stopEvent, uint32_t milliseconds);
