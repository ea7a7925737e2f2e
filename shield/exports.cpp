// The six entry points of the stand-in shield. All cdecl with undecorated names (see the
// .def file), callable from any thread. Test switches in radirERO32.ini let the caller
// meet every answer a real shield can give, including a fault inside a call.
#include <winsock2.h>
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "relay.h"
#include "relay_config.h"

namespace {

RelayConfig config;
CRITICAL_SECTION traceLock;
volatile LONG started = 0;
volatile LONG refused = 0;
volatile LONG stopped = 0;
DWORD startTick = 0;
volatile LONG autoChangePort = 0;
volatile LONG portConflictAlert = 1;

void* volatile unmapped = reinterpret_cast<void*>(0x10);

void trace(const char* format, ...) {
  if (config.tracePath.empty()) return;
  char line[512];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line - 2, format, args);
  va_end(args);
  if (n < 0) return;
  if (n > static_cast<int>(sizeof line) - 3) n = sizeof line - 3;
  line[n++] = '\r';
  line[n++] = '\n';
  EnterCriticalSection(&traceLock);
  HANDLE f = CreateFileW(config.tracePath.c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(f, line, static_cast<DWORD>(n), &written, nullptr);
    CloseHandle(f);
  }
  LeaveCriticalSection(&traceLock);
}

// A real access violation, as a broken library would cause.
void faultIf(const char* entry) {
  if (config.faults.count(entry)) {
    trace("%s faults", entry);
    *static_cast<volatile int*>(unmapped) = 1;
  }
}

bool isBase64Text(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/' || c == '=';
    if (!ok) return false;
  }
  return length > 0;
}

bool comingUp() {
  return config.lateMs && GetTickCount() - startTick < config.lateMs;
}

bool relaying() { return started && !refused && !stopped && !comingUp(); }

int currentRunState() {
  if (!started) return 0;
  if (refused) return -1;
  if (stopped) return 0;
  if (comingUp()) return 100;
  return config.hasRunState ? config.runState : 150;
}

void probeOwnFile() {
  std::wstring self = config.folder + L"\\radirERO32.dll";
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE w = CreateFileW(self.c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD writeError = w == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  if (w != INVALID_HANDLE_VALUE) CloseHandle(w);
  HANDLE d = CreateFileW(self.c_str(), DELETE, share, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD deleteError = d == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  if (d != INVALID_HANDLE_VALUE) CloseHandle(d);
  trace("load write-open %lu delete-open %lu", writeError, deleteError);
}

}  // namespace

extern "C" {

int __cdecl clinkStart(const char* key) {
  const size_t length = key ? std::strlen(key) : 0;
  const bool keyOk = key && isBase64Text(key, length);
  trace("clinkStart key %u bytes, %s", static_cast<unsigned>(length),
        keyOk ? "base64 text" : "not base64 text");
  if (config.startDelayMs) Sleep(config.startDelayMs);
  if (InterlockedCompareExchange(&started, 1, 0) != 0) {
    if (!stopped || refused) return currentRunState();
    // Started again after clinkStop: the relay listens anew.
    stopped = 0;
    relayResume();
    for (const auto& target : config.targets) relayLocalPort(config.listen, target.first);
    const int again = config.hasStartResult ? config.startResult : 150;
    trace("clinkStart -> %d (started again)", again);
    return again;
  }
  if (config.refuse || !keyOk) {
    refused = 1;
    trace("clinkStart -> -1 (refused)");
    return -1;
  }
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  startTick = GetTickCount();
  for (const auto& target : config.targets) relayLocalPort(config.listen, target.first);
  int result = config.hasStartResult ? config.startResult : (config.lateMs ? 100 : 150);
  faultIf("clinkStart");  // on its way out: the relay is up, the caller never sees a result
  trace("clinkStart -> %d", result);
  return result;
}

int __cdecl dunGetRunState() {
  faultIf("dunGetRunState");
  int state = currentRunState();
  trace("dunGetRunState -> %d", state);
  return state;
}

int __cdecl dunGetCurrentTCPPort(const char* address, int port) {
  faultIf("dunGetCurrentTCPPort");
  int local = 0;
  if (config.hasPortAnswer) {
    local = config.portAnswer;
  } else if (relaying() && address) {
    local = relayLocalPort(address, port);
  }
  trace("dunGetCurrentTCPPort %s %d -> %d", address ? address : "(null)", port, local);
  return local;
}

int __cdecl clinkStop() {
  faultIf("clinkStop");
  const bool wasRunning = started && !stopped;
  stopped = 1;
  relayStop();
  trace("clinkStop -> 0");
  return wasRunning ? 0 : -1;
}

void __cdecl dunSetAutoChangePort(int on) {
  faultIf("dunSetAutoChangePort");
  autoChangePort = on;
  trace("dunSetAutoChangePort %d", on);
}

void __cdecl setPortConflictAlert(int on) {
  faultIf("setPortConflictAlert");
  portConflictAlert = on;
  trace("setPortConflictAlert %d", on);
}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(self);
    InitializeCriticalSection(&traceLock);
    config = loadRelayConfig(self);
    relayInit(&config);
    if (config.probeLoad) probeOwnFile();
  }
  return TRUE;
}
