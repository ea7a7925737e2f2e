#include "base/files.h"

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

bool ensureParentDir(const std::wstring& path) {
  if (path.empty()) return true;
  size_t cut = path.rfind(L'\\');
  if (cut == std::wstring::npos || cut == 0) return true;
  std::wstring parent = path.substr(0, cut);
  bool isFolder = false;
  if (getFileInfo(parent, nullptr, nullptr, &isFolder)) return isFolder;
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

bool writeFileAtomic(const std::wstring& path, const void* bytes, size_t length) {
  std::wstring temp = path + L".tmp";
  UniqueHandle file = openFile(temp.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS);
  if (!file) return false;
  DWORD err = 0;
  if (length > 0) {
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes, static_cast<DWORD>(length), &written, nullptr))
      err = GetLastError();
    else if (written != length)
      err = ERROR_WRITE_FAULT;
  }
  if (!err && !FlushFileBuffers(file.get())) err = GetLastError();
  file.reset();
  if (!err && !MoveFileExW(temp.c_str(), path.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    err = GetLastError();
  if (!err) return true;
  DeleteFileW(temp.c_str());
  SetLastError(err);
  return false;
}

bool seekTo(HANDLE file, uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) != 0;
}

bool writeAll(HANDLE file, const void* bytes, DWORD size, DWORD& written) {
  written = 0;
  if (!WriteFile(file, bytes, size, &written, nullptr)) return false;
  if (written == size) return true;
  SetLastError(ERROR_DISK_FULL);
  return false;
}

bool isSignalled(HANDLE event) {
  return event && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

bool waitOrSleep(HANDLE stopEvent, uint32_t milliseconds) {
  if (!stopEvent) {
    Sleep(milliseconds);
    return false;
  }
  return WaitForSingleObject(stopEvent, milliseconds) == WAIT_OBJECT_0;
}
