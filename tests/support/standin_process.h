// The stand-in game client for tests of tests/app: where the build put it, copying it into
// a folder, starting it, and a child that is always killed. Test thread only.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

#include "base/process.h"

// bin\<sub>\RADideda-Vizadev.exe beside the tests folder of the build; sub "" is the build
// without markers, "standin-vfs" and so on the others.
inline std::wstring standinBuildPath(const std::wstring& sub = L"") {
  wchar_t module[32768];
  DWORD n = GetModuleFileNameW(nullptr, module, 32768);
  std::wstring bin = dirOfPath(dirOfPath(std::wstring(module, n))) + L"\\bin";
  return bin + (sub.empty() ? L"" : L"\\" + sub) + L"\\RADideda-Vizadev.exe";
}

inline std::wstring copyStandinTo(const std::wstring& folder) {
  std::wstring target = folder + L"\\RADideda-Vizadev.exe";
  return CopyFileW(standinBuildPath().c_str(), target.c_str(), FALSE) ? target : std::wstring();
}

inline bool pollUntil(const std::function<bool()>& condition, DWORD timeoutMs = 30000) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    if (condition()) return true;
    if (GetTickCount64() >= end) return false;
    Sleep(20);
  }
}

// A process started for a test; killed on destruction if it still runs.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(HANDLE process) : process_(process) {}
  ChildProcess(const std::wstring& exe, const std::wstring& arguments) {
    std::wstring line = L"\"" + exe + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    std::wstring folder = dirOfPath(exe);
    if (CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                       &info)) {
      CloseHandle(info.hThread);
      process_ = info.hProcess;
      id_ = info.dwProcessId;
    }
  }
  ~ChildProcess() { kill(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return process_ != nullptr; }
  unsigned long id() const { return id_; }
  HANDLE handle() const { return process_; }
  // The exit code once it ended within the time, else STILL_ACTIVE.
  DWORD waitExit(DWORD timeoutMs = 30000) {
    DWORD code = STILL_ACTIVE;
    if (process_ && WaitForSingleObject(process_, timeoutMs) == WAIT_OBJECT_0) GetExitCodeProcess(process_, &code);
    return code;
  }
  void kill() {
    if (!process_) return;
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 10000);
    CloseHandle(process_);
    process_ = nullptr;
  }

 private:
  HANDLE process_ = nullptr;
  unsigned long id_ = 0;
};
