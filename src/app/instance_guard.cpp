#include "app/instance_guard.h"

#include <windows.h>

#include <cwchar>
#include <optional>

#include "base/handles.h"
#include "base/log.h"
#include "base/process.h"
#include "base/wintext.h"
#include "launch/game_process.h"

namespace {

UniqueHandle instanceGuard;  // the identity's mutex, owned while it is held
UniqueHandle pathGuard;      // the path's mutex, owned with it

// False when another process holds the mutex. One that cannot be created is logged and
// leaves `held` empty: the launcher runs unguarded.
bool takeMutex(const std::wstring& name, unsigned long waitMs, UniqueHandle& held) {
  UniqueHandle mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
  if (!mutex) {
    logPrintf("CreateMutex failed: %s (continuing without single-instance guard)",
              errorText(GetLastError()).c_str());
    return true;
  }
  DWORD wait = WaitForSingleObject(mutex.get(), waitMs);
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return false;
  held = std::move(mutex);
  return true;
}

void releaseMutex(UniqueHandle& mutex) {
  if (!mutex) return;
  ReleaseMutex(mutex.get());
  mutex.reset();
}

}  // namespace

std::wstring pathGuardName() {
  std::wstring name = lowerCopy(baseDir);
  for (wchar_t& c : name)
    if (c == L'\\') c = L'/';
  return L"KVLauncher:" + name;
}

std::wstring instanceGuardName() {
  const std::optional<FileIdentity> id = fileIdentity(baseDir);
  if (!id) {
    logPrintf("cannot read the identity of the game folder: %s; the instance guard is named after its path",
              errorText(GetLastError()).c_str());
    return pathGuardName();
  }
  // Some network file systems give every folder index 0: two game folders there would share
  // one guard.
  if (id->fileIndex == 0) return pathGuardName();
  wchar_t name[64];
  swprintf(name, 64, L"KVLauncher:%08lx-%016llx", static_cast<unsigned long>(id->volumeSerial),
           static_cast<unsigned long long>(id->fileIndex));
  return name;
}

bool acquireInstanceGuard(unsigned long waitMs) {
  if (instanceGuard || pathGuard) return true;
  const std::wstring name = instanceGuardName(), oldName = pathGuardName();
  UniqueHandle own, path;
  if (!takeMutex(name, waitMs, own)) return false;
  if (oldName != name && !takeMutex(oldName, waitMs, path)) {
    releaseMutex(own);
    return false;
  }
  instanceGuard = std::move(own);
  pathGuard = std::move(path);
  return true;
}

void releaseInstanceGuard() {
  releaseMutex(pathGuard);
  releaseMutex(instanceGuard);
}
