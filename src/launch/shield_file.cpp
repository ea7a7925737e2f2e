#include "launch/shield_file.h"

#include <algorithm>
#include <cstdint>

#include "base/files.h"

bool sameBytes(const std::wstring& path, const std::string& bytes, UniqueHandle* hold) {
  // Holding: others may read (the loader does) but neither write nor delete nor rename.
  const DWORD share = hold ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_DELETE;
  UniqueHandle file = openFile(path.c_str(), GENERIC_READ, share, OPEN_EXISTING);
  if (!file) return false;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) return false;
  if (static_cast<uint64_t>(size.QuadPart) != static_cast<uint64_t>(bytes.size())) return false;
  std::string content(bytes.size(), '\0');
  size_t done = 0;
  while (done < content.size()) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1u << 20));
    if (!ReadFile(file.get(), &content[done], want, &got, nullptr) || got == 0) return false;
    done += got;
  }
  if (content != bytes) return false;
  if (hold) *hold = std::move(file);
  return true;
}


bool writeShieldLibrary(const std::wstring& folder, const std::string& bytes,
                        std::wstring& libraryPath, UniqueHandle& hold) {
  CreateDirectoryW(folder.c_str(), nullptr);  // a failure shows in the steps below
  libraryPath = folder + L"\\radirERO32.dll";
  if (sameBytes(libraryPath, bytes, &hold)) return true;
  const std::wstring temp = libraryPath + L".kvtmp";
  // After the move the file is opened again and checked: another process may replace it
  // between the move and the open.
  if (writeFileVia(temp, libraryPath, bytes) && sameBytes(libraryPath, bytes, &hold)) return true;
  const DWORD err = GetLastError();
  DeleteFileW(temp.c_str());
  // Another launcher may have written it meanwhile, or the old file is in use and right.
  if (sameBytes(libraryPath, bytes, &hold)) return true;
  SetLastError(err ? err : ERROR_FILE_INVALID);
  return false;
}
