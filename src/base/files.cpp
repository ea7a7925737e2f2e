/*
 * Path, read, write and copy helpers over Win32 files. Several report the cause through
 * GetLastError, so they save the code before cleaning up and set it again afterwards. Whole-file
 * replacement is layered: writeFileAtomic and writeFileVia lead to the piecewise form, which
 * writes and flushes a temporary file and only then moves it over the target, so a failed write
 * leaves the target as it was. streamContains and copyBlocks start at the handle's current
 * position, and closing the handle stays with the caller.
 */
#include "base/files.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/handles.h"
#include "base/process.h"
#include "base/wintext.h"

std::wstring baseDirPath(const std::wstring& relative) {
  std::wstring rel(relative);
  for (wchar_t& c : rel)
    if (c == L'/') c = L'\\';
  return baseDir + L"\\" + rel;
}

std::wstring baseDirPathAscii(const std::string& relative) {
  return baseDirPath(widenAscii(relative));
}

// Climbs to the nearest existing folder and creates the missing ones on the way back. For
// "D:\Game\a\b.txt" with only "D:\Game" there, it recurses once and then creates "D:\Game\a".
bool ensureParentDir(const std::wstring& path) {
  if (path.empty()) return true;
  size_t cut = path.rfind(L'\\');
  if (cut == std::wstring::npos || cut == 0) return true;
  std::wstring parent = path.substr(0, cut);
  bool isFolder = false;
  if (getFileInfo(parent, nullptr, nullptr, &isFolder)) {
    if (!isFolder) SetLastError(ERROR_DIRECTORY);  // a file where the folder goes
    return isFolder;
  }
  if (!ensureParentDir(parent)) return false;
  if (CreateDirectoryW(parent.c_str(), nullptr)) return true;
  return GetLastError() == ERROR_ALREADY_EXISTS;
}

bool getFileInfo(const std::wstring& path, uint64_t* size, uint64_t* lastWrite, bool* isFolder) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  if (size) *size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  if (lastWrite)
    *lastWrite = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                 data.ftLastWriteTime.dwLowDateTime;
  if (isFolder) *isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return true;
}

std::wstring formatMegabytes(uint64_t bytes) {
  return formatWide(L"%.2f MB", static_cast<double>(bytes) / 1048576.0);
}

bool readWholeFile(const std::wstring& path, std::string& out, uint64_t maximum) {
  out.clear();
  UniqueHandle file = openFile(path.c_str(), GENERIC_READ, kShareAll, OPEN_EXISTING);
  if (!file) return false;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) return false;
  uint64_t bytes = static_cast<uint64_t>(size.QuadPart);
  // One ReadFile call takes a 32-bit length, so 4 GiB and more is refused whatever maximum allows.
  if (bytes >= (1ull << 32) || bytes > maximum) {
    SetLastError(ERROR_FILE_TOO_LARGE);
    return false;
  }
  if (bytes == 0) return true;
  out.resize(static_cast<size_t>(bytes));
  DWORD got = 0;
  if (!ReadFile(file.get(), &out[0], static_cast<DWORD>(bytes), &got, nullptr) || got != bytes) {
    DWORD err = GetLastError();
    out.clear();
    SetLastError(err ? err : ERROR_HANDLE_EOF);
    return false;
  }
  return true;
}

bool streamContains(HANDLE file, const std::string& needle, bool& found, std::string& error) {
  found = false;
  error.clear();
  if (needle.empty()) {
    found = true;
    return true;
  }
  constexpr DWORD kBlock = 1048576;
  // Each block is searched together with the tail of the one before, so a needle that
  // straddles two blocks is found.
  std::vector<char> buffer(needle.size() - 1 + kBlock);
  size_t carried = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer.data() + carried, kBlock, &got, nullptr)) {
      error = "read: " + errorText(GetLastError());
      return false;
    }
    if (got == 0) return true;
    // With a needle of 4 bytes, up to 3 are carried into the next round: enough for a match begun
    // in the last block, too few to hold a whole match already ruled out.
    const size_t filled = carried + got;
    const char* end = buffer.data() + filled;
    for (const char* p = buffer.data(); p + needle.size() <= end; ++p) {
      // Jumps to the next possible first byte; a candidate too near the end waits for the next
      // block, where its bytes are carried along.
      p = static_cast<const char*>(std::memchr(p, needle[0], end - p));
      if (!p || p + needle.size() > end) break;
      if (std::memcmp(p, needle.data(), needle.size()) == 0) {
        found = true;
        return true;
      }
    }
    carried = std::min(filled, needle.size() - 1);
    std::memmove(buffer.data(), end - carried, carried);
  }
}

bool writeFileFlushed(const std::wstring& path, const std::string& bytes) {
  bool given = false;
  return writeFileFlushedInPieces(path, [&](std::string_view& piece) {
    if (given) return false;
    piece = bytes;
    return given = true;
  });
}

bool writeFileFlushedInPieces(const std::wstring& path, const std::function<bool(std::string_view& piece)>& next) {
  DWORD err = 0;
  {
    UniqueHandle file = openFile(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS);
    if (!file) return false;  // nothing of ours to delete; GetLastError says why
    std::string_view bytes;
    // next returning false ends the content normally. Each piece has to stay valid until it is
    // written, as only a view is held.
    while (!err && next(bytes)) {
      size_t done = 0;
      while (!err && done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        // A write that succeeds with zero bytes would otherwise repeat for ever.
        if (!WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr))
          err = GetLastError();
        else if (written == 0)
          err = ERROR_WRITE_FAULT;
        done += written;
      }
    }
    if (!err && !FlushFileBuffers(file.get())) err = GetLastError();
  }
  if (!err) return true;
  // The inner block has closed the file by now; opened without sharing, it could not be deleted
  // while still open.
  DeleteFileW(path.c_str());
  SetLastError(err);
  return false;
}

bool flushFileAt(const std::wstring& path) {
  // FlushFileBuffers needs a handle with write access, though nothing is written here.
  UniqueHandle file = openFile(path.c_str(), GENERIC_WRITE, kShareAll, OPEN_EXISTING);
  return file && FlushFileBuffers(file.get());
}

bool fileHasBytes(const std::wstring& path, const std::string& bytes) {
  UniqueHandle file = openFile(path.c_str(), GENERIC_READ, kShareAll, OPEN_EXISTING);
  LARGE_INTEGER size;
  if (!file || !GetFileSizeEx(file.get(), &size) || static_cast<uint64_t>(size.QuadPart) != bytes.size()) return false;
  std::vector<char> block(std::min<size_t>(bytes.size(), 1048576));
  for (size_t at = 0; at < bytes.size();) {
    const DWORD want = static_cast<DWORD>(std::min(block.size(), bytes.size() - at));
    DWORD got = 0;
    if (!ReadFile(file.get(), block.data(), want, &got, nullptr) || got != want ||
        std::memcmp(block.data(), bytes.data() + at, got) != 0)
      return false;
    at += got;
  }
  return true;
}

bool writeFileVia(const std::wstring& temp, const std::wstring& path, const std::string& bytes) {
  bool given = false;
  return writeFileViaInPieces(temp, path, [&](std::string_view& piece) {
    if (given) return false;
    piece = bytes;
    return given = true;
  });
}

bool writeFileViaInPieces(const std::wstring& temp, const std::wstring& path,
                          const std::function<bool(std::string_view& piece)>& next) {
  if (!writeFileFlushedInPieces(temp, next)) return false;
  // A reader holding the file open (another thread reading it a block at a time) makes the
  // replace fail until it lets go: a few more tries, briefly.
  DWORD err = 0;
  for (int attempt = 0;; ++attempt) {
    // Without MOVEFILE_COPY_ALLOWED this works only inside one volume, so temp has to be on the
    // same volume as path.
    if (MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    err = GetLastError();
    // Ten tries with nine pauses of 20 ms, about 180 ms in all; any other error ends the loop at
    // once.
    if (attempt == 9 || (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION)) break;
    Sleep(20);
  }
  DeleteFileW(temp.c_str());
  SetLastError(err);
  return false;
}

bool writeFileAtomic(const std::wstring& path, const void* bytes, size_t length) {
  return writeFileVia(path + L".tmp", path, std::string(static_cast<const char*>(bytes), length));
}

std::wstring packedTempPath(const std::string& sha256, const wchar_t* tail) {
  std::wstring digits;
  // Only the first 16 characters go into the name, so digests that agree in those share a
  // temporary path for the same tail.
  for (char c : sha256.substr(0, 16)) digits.push_back(static_cast<unsigned char>(c));
  return baseDir + L"\\KVRes_" + digits + tail;
}

bool seekTo(HANDLE file, uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) != 0;
}

bool renameOpenFile(HANDLE file, const std::wstring& path, bool replace) {
  const size_t nameBytes = path.size() * sizeof(wchar_t);
  std::vector<unsigned char> info(sizeof(FILE_RENAME_INFO) + nameBytes, 0);  // room for the NUL too
  FILE_RENAME_INFO* rename = reinterpret_cast<FILE_RENAME_INFO*>(info.data());
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  // Bytes, not characters, and without the NUL: "D:\a" gives 8. The caller's handle needs DELETE
  // access for the rename.
  rename->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(rename->FileName, path.c_str(), nameBytes);
  return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(info.size())) != 0;
}

bool writeAll(HANDLE file, const void* bytes, DWORD size, DWORD& written) {
  written = 0;
  if (!WriteFile(file, bytes, size, &written, nullptr)) return false;
  // A short write that reports success is treated as a full disk; written keeps the count that got
  // through.
  if (written == size) return true;
  SetLastError(ERROR_DISK_FULL);
  return false;
}

CopyStep copyBlocks(HANDLE from, HANDLE to, uint64_t size, void* buffer, DWORD bufferSize, HANDLE cancel,
                    const std::function<void(const void* block, DWORD size)>& onBlock) {
  uint64_t left = size;
  while (left > 0) {
    if (isSignalled(cancel)) return CopyStep::Cancelled;
    // bufferSize has to be above zero or left would never shrink. For 2500000 bytes and a 1048576
    // buffer the blocks are 1048576, 1048576 and 402848.
    const DWORD want = left < bufferSize ? static_cast<DWORD>(left) : bufferSize;
    DWORD got = 0;
    const BOOL read = ReadFile(from, buffer, want, &got, nullptr);
    if (!read || got != want) {
      if (read) SetLastError(ERROR_HANDLE_EOF);
      return CopyStep::ReadFailed;
    }
    // Runs before the write, so on WriteFailed the callback has already seen a block that may not
    // be in the target.
    if (onBlock) onBlock(buffer, got);
    DWORD written = 0;
    if (!writeAll(to, buffer, want, written)) return CopyStep::WriteFailed;
    left -= want;
  }
  return CopyStep::Done;
}

bool isSignalled(HANDLE event) {
  // A null event counts as not signalled. The wait resets an auto-reset event, so a cancel event
  // must be manual-reset to be seen by later checks.
  return event && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

bool waitOrSleep(HANDLE stopEvent, uint32_t milliseconds) {
  // Without an event the full time passes and the answer is false, meaning not stopped.
  if (!stopEvent) {
    Sleep(milliseconds);
    return false;
  }
  return WaitForSingleObject(stopEvent, milliseconds) == WAIT_OBJECT_0;
}
