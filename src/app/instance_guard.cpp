/*
 * Holds one named mutex per game folder in a static handle from a successful wait until release,
 * so a repeated acquire returns at once.
 */
#include "app/instance_guard.h"

#include <windows.h>

#include "base/handles.h"
#include "base/log.h"
#include "base/process.h"
#include "base/wintext.h"

namespace {
UniqueHandle instanceGuard;  // the mutex, owned while it is held
}

std::wstring instanceGuardName() {
  std::wstring name = lowerCopy(baseDir);
  // A backslash in a kernel object name separates a namespace, so the path's are swapped.
  for (wchar_t& c : name)
    if (c == L'\\') c = L'/';
  return L"KVLauncher:" + name;
}

bool acquireInstanceGuard(unsigned long waitMs) {
  if (instanceGuard) return true;
  UniqueHandle mutex(CreateMutexW(nullptr, FALSE, instanceGuardName().c_str()));
  if (!mutex) {
    logPrintf("CreateMutex failed: %s (continuing without single-instance guard)",
              errorText(GetLastError()).c_str());
    return true;
  }
  DWORD wait = WaitForSingleObject(mutex.get(), waitMs);
  // An abandoned mutex is owned too: its last holder ended without releasing it.
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return false;
  instanceGuard = std::move(mutex);
  return true;
}

void releaseInstanceGuard() {
  if (!instanceGuard) return;
  ReleaseMutex(instanceGuard.get());
  instanceGuard.reset();
}
