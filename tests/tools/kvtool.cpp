// A small Windows helper the end-to-end tests run under wine beside the launcher:
//   kvtool hold-guard <folder>       holds that folder's instance guard until stdin closes
//   kvtool log-burst <folder> <n> <tag>   writes n log lines through the launcher's log
//   kvtool env <name>                prints the variable's value, or "<unset>"
//   kvtool wait-guard <folder> <ms>  while another process holds that folder's guard, prints
//                                    "waiting" and waits up to ms for it; then "held" (or
//                                    "timeout") and holds it until stdin closes
//   kvtool hold-file <path>          keeps the file open for reading, sharing reading and
//                                    writing but not deleting (so it cannot be renamed or
//                                    deleted), until stdin closes
//   kvtool hold-desktop <path>       makes wine start its desktop process (explorer), writes
//                                    "held" to path and keeps the desktop in use until stdin
//                                    closes
//   kvtool chunk-lengths <path>      prints the length of each content-defined chunk of the
//                                    file, one a line, as the launcher cuts it
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/instance_guard.h"
#include "base/log.h"
#include "base/process.h"
#include "base/wintext.h"
#include "formats/content_chunks.h"

namespace {

void waitForStdinToClose() {
  char c;
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got > 0) {
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring verb = argv[1];
  if (verb == L"hold-file" && argc >= 3) {
    HANDLE file = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      std::printf("cannot open: %lu\n", static_cast<unsigned long>(GetLastError()));
      return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    waitForStdinToClose();
    CloseHandle(file);
    return 0;
  }
  if (verb == L"hold-desktop" && argc >= 3) {
    // The desktop process inherits the output of the program that first needs it, and lives
    // while any program uses the desktop; started from here, it holds no test's output open.
    if (!GetDesktopWindow()) return 1;
    HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    WriteFile(ready, "held", 4, &written, nullptr);
    CloseHandle(ready);
    waitForStdinToClose();
    return 0;
  }
  if (verb == L"wait-guard" && argc >= 4) {
    baseDir = argv[2];
    HANDLE mutex = CreateMutexW(nullptr, FALSE, instanceGuardName().c_str());
    if (!mutex) return 1;
    DWORD wait = WaitForSingleObject(mutex, 0);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
      std::printf("free\n");  // nobody held it: not what the caller waits for
      ReleaseMutex(mutex);
      return 1;
    }
    std::printf("waiting\n");
    std::fflush(stdout);
    wait = WaitForSingleObject(mutex, static_cast<DWORD>(_wtoi(argv[3])));
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
      std::printf("timeout\n");
      return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    waitForStdinToClose();
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return 0;
  }
  if (verb == L"hold-guard" && argc >= 3) {
    baseDir = argv[2];
    if (!acquireInstanceGuard(0)) {
      std::printf("busy\n");
      return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    waitForStdinToClose();
    releaseInstanceGuard();
    return 0;
  }
  if (verb == L"log-burst" && argc >= 5) {
    baseDir = argv[2];
    openLog();
    const int n = _wtoi(argv[3]);
    const std::string tag = wideToUtf8(argv[4]);
    const std::string filler(200, 'x');
    for (int i = 0; i < n; ++i) logPrintf("burst %s %d %s", tag.c_str(), i, filler.c_str());
    return 0;
  }
  if (verb == L"chunk-lengths" && argc >= 3) {
    FILE* file = _wfopen(argv[2], L"rb");
    if (!file) return 1;
    std::vector<uint8_t> bytes;
    uint8_t block[65536];
    size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + got);
    std::fclose(file);
    for (uint32_t length : chunkLengths(bytes.data(), bytes.size())) std::printf("%u\n", length);
    return 0;
  }
  if (verb == L"env" && argc >= 3) {
    wchar_t buffer[32768];
    DWORD n = GetEnvironmentVariableW(argv[2], buffer, 32768);
    std::printf("%s\n", n ? wideToUtf8(std::wstring(buffer, n)).c_str() : "<unset>");
    return 0;
  }
  return 2;
}
