#include "launch/game_process.h"

#include <windows.h>
#include <tlhelp32.h>

#include <vector>

#include "base/handles.h"
#include "base/log.h"
#include "base/process.h"

const wchar_t* const kGameClientExe = kGameClientNameW;

namespace {

bool equalsIgnoreCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                              TRUE) == CSTR_EQUAL;
}

}  // namespace

std::optional<FileIdentity> fileIdentity(const std::wstring& path) {
  // Attributes only, every sharing mode: a running executable or a folder opens too.
  UniqueHandle h = openFile(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS);
  BY_HANDLE_FILE_INFORMATION info;
  if (!h) return std::nullopt;
  if (!GetFileInformationByHandle(h.get(), &info)) {
    const DWORD code = GetLastError();
    h.reset();
    SetLastError(code);
    return std::nullopt;
  }
  return FileIdentity{info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool sameFile(const std::wstring& a, const std::wstring& b) {
  const std::optional<FileIdentity> ia = fileIdentity(a);
  const std::optional<FileIdentity> ib = ia ? fileIdentity(b) : std::nullopt;
  if (ia && ib) return ia->volumeSerial == ib->volumeSerial && ia->fileIndex == ib->fileIndex;
  return equalsIgnoreCase(a, b);
}

std::wstring processImagePath(unsigned long processId) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (!process) return std::wstring();
  // Large enough for the longest Windows path, so no retry is needed. On success size is the
  // length without the terminator.
  std::vector<wchar_t> buffer(32768);
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &size)) return std::wstring();
  return std::wstring(buffer.data(), size);
}

bool isGameRunningHere() {
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  PROCESSENTRY32W entry;
  // Process32FirstW fails unless dwSize is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    // szExeFile is a bare file name, so clients of other folders pass this test and are told apart
    // by path below.
    if (!equalsIgnoreCase(entry.szExeFile, kGameClientExe)) continue;
    const std::wstring image = processImagePath(entry.th32ProcessID);
    if (image.empty()) {
      logPrintf("game process %lu found but its image path is not readable; ignoring it",
                static_cast<unsigned long>(entry.th32ProcessID));
      continue;
    }
    const size_t cut = image.find_last_of(L'\\');
    if (cut == std::wstring::npos) continue;
    if (sameFile(image.substr(0, cut), baseDir)) return true;
  }
  return false;
}
