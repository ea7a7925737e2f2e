/*
 * Starts the launcher's own executable again and, for the console, waits for it to end. The digest
 * travels in an environment variable that is set just before CreateProcessW and removed right
 * after it, and the guard is given up before the child starts, so the child need not wait for this
 * process to end. relaunchSelfAndWait builds on relaunchSelf, takes over the process handle and
 * turns it into an exit code.
 */
#include "app/relaunch.h"

#include <vector>

#include "app/instance_guard.h"
#include "base/handles.h"
#include "base/log.h"
#include "base/process.h"
#include "base/wintext.h"

namespace {
const wchar_t kRelaunchVariable[] = L"KVLAUNCHER_RELAUNCH";

bool validHandle(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
}  // namespace

bool relaunchSelf(const std::string& digest, bool inheritConsole, HANDLE* process) {
  if (process) *process = nullptr;
  // The child inherits the environment; the variable lives only until it is created.
  SetEnvironmentVariableW(kRelaunchVariable, widenAscii(digest).c_str());
  releaseInstanceGuard();

  // The same arguments are reused, so the new launcher comes up in the same run mode.
  const wchar_t* own = GetCommandLineW();
  std::vector<wchar_t> commandLine(own, own + wcslen(own) + 1);  // CreateProcessW may write to it

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  BOOL inherit = FALSE;
  HANDLE redirect = consoleRedirect();
  if (inheritConsole && redirect) {
    SetHandleInformation(redirect, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    // A missing error handle, or one that cannot be made inheritable, is replaced by the output,
    // so error text still lands somewhere.
    if (!validHandle(error) || !SetHandleInformation(error, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
      error = redirect;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = redirect;
    startup.hStdError = error;
    inherit = TRUE;
  }

  std::wstring folder = baseDir;
  if (!folder.empty() && folder.back() == L':') folder += L'\\';  // the drive root, not its current folder
  PROCESS_INFORMATION child = {};
  const BOOL started = CreateProcessW(exePath.c_str(), commandLine.data(), nullptr, nullptr, inherit, 0, nullptr,
                                      folder.c_str(), &startup, &child);
  // Read at once: the environment call that follows can overwrite the last error.
  const DWORD error = started ? 0 : GetLastError();
  SetEnvironmentVariableW(kRelaunchVariable, nullptr);

  if (!started) {
    logPrintf("relaunch failed: %s", errorText(error).c_str());
    return false;
  }
  logPrintf("relaunched new launcher, pid %lu", static_cast<unsigned long>(child.dwProcessId));
  // Both handles belong to this process; release() passes the process handle to the caller,
  // otherwise it closes here.
  UniqueHandle thread(child.hThread);
  UniqueHandle owned(child.hProcess);
  if (process) *process = owned.release();
  return true;
}

bool relaunchSelfAndWait(const std::string& digest, unsigned long* exitCode) {
  HANDLE started = nullptr;
  if (!relaunchSelf(digest, true, &started)) return false;
  const UniqueHandle child(started);
  // The new launcher prints its own lines, and its result, into the same output.
  WaitForSingleObject(child.get(), INFINITE);
  DWORD code = 1;
  if (!GetExitCodeProcess(child.get(), &code)) code = 1;
  logPrintf("relaunched launcher exited with %lu", static_cast<unsigned long>(code));
  *exitCode = code;
  return true;
}
