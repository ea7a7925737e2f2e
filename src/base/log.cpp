#include "base/log.h"

#include <cstdarg>

#include "base/files.h"
#include "base/handles.h"
#include "base/process.h"
#include "base/text.h"
#include "base/wintext.h"

namespace {
CRITICAL_SECTION logLock;
bool logSetUp = false;
HANDLE logFile = INVALID_HANDLE_VALUE;
// Windows appends whole writes to an append-only handle atomically; wine does not, so
// the processes that share one log also take a named mutex around each write.
HANDLE logMutex = nullptr;

HANDLE consoleOut = nullptr;
bool consoleIsReal = false;
HANDLE redirect = nullptr;

constexpr uint64_t kRotateAbove = 4194304;

void writeConsole(const std::string& message) {
  if (!consoleOut) return;
  if (consoleIsReal) {
    std::wstring wide = utf8ToWide(message) + L"\r\n";
    DWORD written = 0;
    WriteConsoleW(consoleOut, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  } else {
    std::string bytes = message + "\r\n";
    DWORD written = 0;
    WriteFile(consoleOut, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
}
}  // namespace

void openLog() {
  if (!logSetUp) {
    InitializeCriticalSection(&logLock);
    logSetUp = true;
  }
  std::wstring folder = baseDir + L"\\Log";
  CreateDirectoryW(folder.c_str(), nullptr);
  std::wstring path = folder + L"\\KVLauncher.log";
  uint64_t size = 0;
  if (getFileInfo(path, &size) && size > kRotateAbove)
    MoveFileExW(path.c_str(), (path + L".1").c_str(), MOVEFILE_REPLACE_EXISTING);
  // The byte-order mark goes into a file that is still empty, looked at under the log's
  // mutex: two launchers starting at once on a fresh folder then write one mark between
  // them, whichever of them created the file.
  bool created = true;
  logFile = CreateFileW(path.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (logFile == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
    created = false;
    logFile = CreateFileW(path.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (logFile == INVALID_HANDLE_VALUE) return;
  std::wstring mutexName = L"KVLauncher-log:" + lowerCopy(path);
  for (wchar_t& c : mutexName)
    if (c == L'\\') c = L'/';
  logMutex = CreateMutexW(nullptr, FALSE, mutexName.c_str());
  LARGE_INTEGER current;
  const DWORD wait = logMutex ? WaitForSingleObject(logMutex, 2000) : WAIT_FAILED;
  const bool sized = GetFileSizeEx(logFile, &current) != 0;
  if (sized ? current.QuadPart == 0 : created) {
    static const char bom[3] = {'\xEF', '\xBB', '\xBF'};
    DWORD written = 0;
    WriteFile(logFile, bom, sizeof bom, &written, nullptr);
  }
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ReleaseMutex(logMutex);
}

void logLine(const std::string& message) {
  if (!logSetUp) return;
  SYSTEMTIME t;
  GetLocalTime(&t);
  std::string line = formatString("%04u-%02u-%02u %02u:%02u:%02u.%03u [%lu] ", t.wYear, t.wMonth,
                                  t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds,
                                  static_cast<unsigned long>(GetCurrentProcessId()));
  line += message;
  line += "\r\n";
  EnterCriticalSection(&logLock);
  if (logFile != INVALID_HANDLE_VALUE) {
    const DWORD wait = logMutex ? WaitForSingleObject(logMutex, 2000) : WAIT_FAILED;
    DWORD written = 0;
    WriteFile(logFile, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ReleaseMutex(logMutex);
  }
  LeaveCriticalSection(&logLock);
}

void logPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = formatStringV(format, args);
  va_end(args);
  logLine(message);
}

void attachConsole() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN) {
    consoleOut = out;
    DWORD mode = 0;
    consoleIsReal = GetConsoleMode(out, &mode) != 0;
    redirect = consoleIsReal ? nullptr : out;
    return;
  }
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    HANDLE con = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (con != INVALID_HANDLE_VALUE) {
      consoleOut = con;
      consoleIsReal = true;
    }
  }
}

void consolePrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = formatStringV(format, args);
  va_end(args);
  logLine(message);
  writeConsole(message);
}

HANDLE consoleRedirect() { return redirect; }
