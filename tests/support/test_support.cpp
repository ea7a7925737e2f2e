/*
 * Gives tests a private folder, plain file access and temporary values for two globals. The scoped
 * objects save a global when built and write it back when destroyed, so nested ones must end in
 * reverse order. TempDir deletes its folder through removeTree, so handles to files in it should
 * be closed first.
 */
#include "support/test_support.h"

#include <windows.h>

#include <atomic>

#include "base/handles.h"
#include "base/process.h"

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  std::wstring root(temp, n);
  if (!root.empty() && root.back() == L'\\') root.pop_back();
  for (;;) {
    // CreateDirectoryW fails on an existing name, so the loop tries again with the next counter
    // value.
    path_ = root + L"\\kvtest-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(counter++);
    if (CreateDirectoryW(path_.c_str(), nullptr)) break;
  }
}

TempDir::~TempDir() { removeTree(path_); }

std::wstring TempDir::file(const std::wstring& relative) const { return path_ + L"\\" + relative; }

ScopedBaseDir::ScopedBaseDir(const std::wstring& dir) : saved_(baseDir) { baseDir = dir; }
ScopedBaseDir::~ScopedBaseDir() { baseDir = saved_; }

bool writeBytes(const std::wstring& path, const std::string& bytes) {
  UniqueHandle f = openFile(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS);
  if (!f) return false;
  DWORD written = 0;
  // CREATE_ALWAYS has already emptied the file, so empty content needs no write.
  return bytes.empty() ||
         (WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
          written == bytes.size());
}

std::string readBytes(const std::wstring& path) {
  UniqueHandle f = openFile(path.c_str(), GENERIC_READ, kShareAll, OPEN_EXISTING);
  if (!f) return std::string();
  std::string out;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(f.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
  return out;
}

bool fileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void removeTree(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // DeleteFileW refuses a read-only file, so the attribute is cleared first.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
    return;
  }
  WIN32_FIND_DATAW data;
  UniqueFindHandle find(FindFirstFileW((path + L"\\*").c_str(), &data));
  if (find) {
    do {
      std::wstring name = data.cFileName;
      // Following these two entries would recurse into the same folder or its parent.
      if (name != L"." && name != L"..") removeTree(path + L"\\" + name);
    } while (FindNextFileW(find.get(), &data));
  }
  // An open search handle would keep the folder from being removed.
  find.reset();
  RemoveDirectoryW(path.c_str());
}

ScopedLocale::ScopedLocale(const std::wstring& locale) : saved_(uiLocale) { uiLocale = locale; }
ScopedLocale::~ScopedLocale() { uiLocale = saved_; }
