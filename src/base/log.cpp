#include "base/log.h"

#include <cstdarg>

#include "base/files.h"
#include "base/handles.h"
#include "base/process.h"
#include "base/text.h"
#include "base/wintext.h"

namespace {

// The process's log: made once and never freed, so that a worker still writing while the
// process ends never meets a deleted lock.
struct LogState {
  CriticalSection lock;  // keeps the lines of one process's threads whole
  bool setUp = false;    // lines before openLog are dropped
  UniqueHandle file;
  // Windows appends whole writes to an append-only handle atomically; wine does not, so
  // the processes that share one log also take a named mutex around each write.
  UniqueHandle mutex;
};
LogState& logState() {
  static LogState* state = new LogState;
  return *state;
}

// Where consolePrintf writes: the standard output (not ours to close) or the parent's
// console opened for the life of the process.
struct ConsoleState {
  HANDLE out = nullptr;
  bool isReal = false;
  HANDLE redirect = nullptr;  // out, when it is a file or a pipe
};
ConsoleState console;

// The wait's outcome on a mutex that may be missing; the lock is ours when it says so.
DWORD takeMutex(const UniqueHandle& mutex) { return mutex ? WaitForSingleObject(mutex.get(), 2000) : WAIT_FAILED; }
void giveMutex(const UniqueHandle& mutex, DWORD wait) {
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ReleaseMutex(mutex.get());
}

constexpr uint64_t kRotateAbove = 4194304;

void writeConsole(const std::string& message) {
  if (!console.out) return;
  if (console.isReal) {
    std::wstring wide = utf8ToWide(message) + L"\r\n";
    DWORD written = 0;
    WriteConsoleW(console.out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  } else {
    std::string bytes = message + "\r\n";
    DWORD written = 0;
    WriteFile(console.out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
}
}  // namespace

void openLog() {
  LogState& log = logState();
  log.setUp = true;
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
  UniqueHandle file = openFile(path.c_str(), FILE_APPEND_DATA, kShareAll, CREATE_NEW);
  if (!file && GetLastError() == ERROR_FILE_EXISTS) {
    created = false;
    file = openFile(path.c_str(), FILE_APPEND_DATA, kShareAll, OPEN_ALWAYS);
  }
  if (!file) {
    Locked hold(log.lock);
    log.file.reset();  // the program runs without a log
    return;
  }
  std::wstring mutexName = L"KVLauncher-log:" + lowerCopy(path);
  for (wchar_t& c : mutexName)
    if (c == L'\\') c = L'/';
  UniqueHandle mutex(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
  LARGE_INTEGER current;
  const DWORD wait = takeMutex(mutex);
  const bool sized = GetFileSizeEx(file.get(), &current) != 0;
  if (sized ? current.QuadPart == 0 : created) {
    static const char bom[3] = {'\xEF', '\xBB', '\xBF'};
    DWORD written = 0;
    WriteFile(file.get(), bom, sizeof bom, &written, nullptr);
  }
  giveMutex(mutex, wait);
  Locked hold(log.lock);
  log.file = std::move(file);
  log.mutex = std::move(mutex);
}

void logLine(const std::string& message) {
  LogState& log = logState();
  if (!log.setUp) return;
  SYSTEMTIME t;
  GetLocalTime(&t);
  std::string line = formatString("%04u-%02u-%02u %02u:%02u:%02u.%03u [%lu] ", t.wYear, t.wMonth,
                                  t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds,
                                  static_cast<unsigned long>(GetCurrentProcessId()));
  line += message;
  line += "\r\n";
  Locked hold(log.lock);
  if (!log.file) return;
  const DWORD wait = takeMutex(log.mutex);
  DWORD written = 0;
  WriteFile(log.file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  giveMutex(log.mutex, wait);
}

void logPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = printableText(formatStringV(format, args));
  va_end(args);
  logLine(message);
}

void attachConsole() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN) {
    console.out = out;
    DWORD mode = 0;
    console.isReal = GetConsoleMode(out, &mode) != 0;
    console.redirect = console.isReal ? nullptr : out;
    return;
  }
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    HANDLE con = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (con != INVALID_HANDLE_VALUE) {
      console.out = con;
      console.isReal = true;
    }
  }
}

void consolePrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = printableText(formatStringV(format, args));
  va_end(args);
  logLine(message);
  writeConsole(message);
}

HANDLE consoleRedirect() { return console.redirect; }
