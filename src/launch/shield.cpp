#include "launch/shield.h"

#include <windows.h>

#include <atomic>
#include <vector>

#include "base/files.h"
#include "base/guarded_call.h"
#include "base/handles.h"
#include "base/log.h"
#include "base/process.h"
#include "base/wintext.h"
#include "launch/shield_file.h"


namespace {

using ClinkStartFn = int(__cdecl*)(const char* key);
using ResultFn = int(__cdecl*)();
using TcpPortFn = int(__cdecl*)(const char* address, int port);
using SettingFn = void(__cdecl*)(int value);

constexpr int kRunning = 150;
constexpr int kLibraryResource = 202;
constexpr int kKeyResource = 203;

enum : int { kNotStarted = 0, kStarting = 1, kRunningState = 2, kNotRunning = 3 };

// The shield's state for the whole process; it starts at most once. The worker alone writes
// the entry points, before it leaves state 1.
std::atomic<int> shieldState{kNotStarted};
std::atomic<ClinkStartFn> clinkStartFn{nullptr};
std::atomic<TcpPortFn> dunGetCurrentTCPPortFn{nullptr};
std::atomic<ResultFn> dunGetRunStateFn{nullptr};
std::atomic<ResultFn> clinkStopFn{nullptr};
std::atomic<int> startResult{0};
std::atomic<bool> stoppedForGame{false};  // clinkStop was called for a game start

// The latest worker's thread, signalled when it ends: what callers wait on. It changes only
// under workerLock together with the state's move to "starting", so a caller that sees
// "starting" under the lock finds the worker that will end it. The handle of a worker that
// ended is closed when the next one starts, the last one's with the process.
SRWLOCK workerLock = SRWLOCK_INIT;
UniqueHandle workerThread;

// The state from `from` to "starting" and fn on a new worker; nothing when the state was
// not `from`. Without a thread the state becomes "not running".
void startWorker(int from, LPTHREAD_START_ROUTINE fn) {
  AcquireSRWLockExclusive(&workerLock);
  const bool moved = shieldState.compare_exchange_strong(from, kStarting);
  if (moved) {
    workerThread.reset(CreateThread(nullptr, 0, fn, nullptr, 0, nullptr));
    if (!workerThread) shieldState = kNotRunning;
  }
  const bool failed = moved && !workerThread;
  ReleaseSRWLockExclusive(&workerLock);
  if (failed) logPrintf("shield (p791): cannot start the worker thread");
}

// Until the worker is done, the time is up or cancel is set (cancel may be null).
void waitForWorker(DWORD milliseconds, HANDLE cancel = nullptr) {
  UniqueHandle worker;
  AcquireSRWLockShared(&workerLock);
  HANDLE copy = nullptr;
  if (shieldState.load() == kStarting && workerThread &&
      DuplicateHandle(GetCurrentProcess(), workerThread.get(), GetCurrentProcess(), &copy, SYNCHRONIZE, FALSE, 0))
    worker.reset(copy);
  ReleaseSRWLockShared(&workerLock);
  if (worker) {
    HANDLE both[2] = {worker.get(), cancel};
    WaitForMultipleObjects(cancel ? 2 : 1, both, FALSE, milliseconds);
    return;
  }
  const DWORD begin = GetTickCount();
  while (shieldState.load() == kStarting && GetTickCount() - begin < milliseconds)
    if (waitOrSleep(cancel, 10)) return;
}

bool findResource(int id, const char*& bytes, DWORD& size) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), RT_RCDATA);
  if (!found) return false;
  size = SizeofResource(nullptr, found);
  HGLOBAL loaded = LoadResource(nullptr, found);
  bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  return bytes && size > 0;
}

template <typename Fn>
Fn lookUp(HMODULE library, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// clinkStart with the key; the state becomes running when the start or the run state says
// so. The key is a credential: one copy, trimmed in place, wiped right after the start.
void startWithKey(const char* key, DWORD keySize, const char* why) {
  const ClinkStartFn start = clinkStartFn.load();
  const ResultFn runState = dunGetRunStateFn.load();
  std::vector<char> keyCopy(key, key + keySize);
  keyCopy.push_back('\0');
  size_t end = keySize, begin = 0;
  while (end > 0 && static_cast<unsigned char>(keyCopy[end - 1]) <= 32) --end;
  while (begin < end && static_cast<unsigned char>(keyCopy[begin]) <= 32) ++begin;
  keyCopy[end] = '\0';
  const char* keyText = keyCopy.data() + begin;

  const DWORD began = GetTickCount();
  const int result = guarded([&] { return start(keyText); });
  SecureZeroMemory(keyCopy.data(), keyCopy.size());
  startResult = result;
  const int state = runState ? guarded([&] { return runState(); }) : -1;
  logPrintf("shield (p791): clinkStart returned %d, run state %d, %lu ms%s", result, state,
            static_cast<unsigned long>(GetTickCount() - began), why);
  if (result == kRunning || state == kRunning) shieldState = kRunningState;
}

// Steps of the worker up to the start itself; each failure logs its own line.
void runShieldWorker() {
  const char* library = nullptr;
  const char* key = nullptr;
  DWORD librarySize = 0, keySize = 0;
  if (!findResource(kLibraryResource, library, librarySize) ||
      !findResource(kKeyResource, key, keySize)) {
    logPrintf("shield (p791): the SDK or its key is missing from this exe");
    return;
  }
  const std::string libraryBytes(library, librarySize);
  std::wstring path;
  UniqueHandle hold;  // keeps the checked file from being swapped until it is loaded
  bool written = writeShieldLibrary(baseDir + L"\\shield", libraryBytes, path, hold);
  if (!written) {
    wchar_t localAppData[260];
    const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", localAppData, 260);
    if (n > 0 && n < 260) {
      const std::wstring folder = std::wstring(localAppData, n) + L"\\OrvaneFerrow";
      CreateDirectoryW(folder.c_str(), nullptr);
      written = writeShieldLibrary(folder + L"\\shield", libraryBytes, path, hold);
    } else if (n == 0 && GetLastError() == 0) {
      SetLastError(ERROR_ENVVAR_NOT_FOUND);
    }
    if (!written) {
      logPrintf("shield (p791): cannot write the SDK file: %s", errorText(GetLastError()).c_str());
      return;
    }
  }
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const DWORD loadError = GetLastError();
  hold.reset();
  if (!module) {
    logPrintf("shield (p791): cannot load %s: %s", wideToUtf8(path).c_str(),
              errorText(loadError).c_str());
    return;
  }
  // The library stays loaded until the process ends.
  const ClinkStartFn start = lookUp<ClinkStartFn>(module, "clinkStart");
  const ResultFn runState = lookUp<ResultFn>(module, "dunGetRunState");
  clinkStartFn = start;
  dunGetRunStateFn = runState;
  dunGetCurrentTCPPortFn = lookUp<TcpPortFn>(module, "dunGetCurrentTCPPort");
  clinkStopFn = lookUp<ResultFn>(module, "clinkStop");
  if (SettingFn autoChange = lookUp<SettingFn>(module, "dunSetAutoChangePort"))
    guarded([&] { autoChange(1); });
  if (SettingFn conflictAlert = lookUp<SettingFn>(module, "setPortConflictAlert"))
    guarded([&] { conflictAlert(0); });
  if (!start) {
    logPrintf("shield (p791): the SDK file has no clinkStart");
    return;
  }

  startWithKey(key, keySize, "");
}

DWORD WINAPI shieldWorker(void*) {
  runShieldWorker();
  if (shieldState.load() != kRunningState) shieldState = kNotRunning;
  return 0;
}

// The library is loaded and was stopped for a game that did not start: started again.
DWORD WINAPI shieldRestartWorker(void*) {
  const char* key = nullptr;
  DWORD keySize = 0;
  if (clinkStartFn.load() && findResource(kKeyResource, key, keySize))
    startWithKey(key, keySize, " (again: the game did not start)");
  if (shieldState.load() != kRunningState) shieldState = kNotRunning;
  return 0;
}

void beginShieldStart() { startWorker(kNotStarted, &shieldWorker); }

}  // namespace

bool isShieldAddress(const std::wstring& host) { return host == shieldLocalAddressW; }

void startShield() { beginShieldStart(); }

int shieldPortFor(const std::wstring& host, int port, HANDLE cancel) {
  return isShieldAddress(host) ? shieldLocalPort(port, 20000, cancel) : port;
}

int shieldLocalPort(int port, unsigned long waitMs, HANDLE cancel) {
  if (shieldState.load() == kNotStarted) beginShieldStart();
  waitForWorker(waitMs, cancel);
  const int state = shieldState.load();
  if (state == kNotRunning) {
    const ResultFn runState = dunGetRunStateFn.load();
    if (!runState || guarded([&] { return runState(); }) != kRunning) return 0;
    int expected = kNotRunning;
    if (shieldState.compare_exchange_strong(expected, kRunningState))
      logPrintf("shield (p791): running now");
  } else if (state != kRunningState) {
    return 0;
  }
  if (const TcpPortFn tcpPort = dunGetCurrentTCPPortFn.load()) {
    const int local = guarded([&] { return tcpPort(shieldLocalAddress, port); });
    if (local >= 1 && local <= 65535) port = local;
  }
  return port;
}

void stopShieldBeforeGame() {
  const int state = shieldState.load();
  if (state == kNotStarted) return;
  if (state == kStarting) waitForWorker(10000);
  if (const ResultFn stop = clinkStopFn.load()) {
    logPrintf("shield (p791): clinkStop returned %d before the game starts",
              guarded([&] { return stop(); }));
    stoppedForGame = true;
  }
}

void restartShieldAfterFailedGameStart() {
  if (!stoppedForGame.exchange(false)) return;
  const int state = shieldState.load();
  if (state != kStarting) startWorker(state, &shieldRestartWorker);
}
