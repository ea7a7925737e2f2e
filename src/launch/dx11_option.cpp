/*
 * Gathers the graphics INI, the record INI and the Windows major version into one facts structure
 * for decideDx11 to judge, and writes the player's choice back to the graphics INI. The refresh
 * only reads and logs. The save writes while GraphicsIniLockHold is held and then reads the values
 * again, so its result rests on what the file holds, not on the return values of the write calls.
 */
#include "launch/dx11_option.h"

#include <windows.h>

#include "base/files.h"
#include "base/graphics_ini_lock.h"
#include "base/handles.h"
#include "base/log.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/wintext.h"
#include "launch/game_process.h"
#include "launch/system_check.h"

namespace {

int readInt(const wchar_t* section, const wchar_t* key, int fallback, const std::wstring& file) {
  return static_cast<int>(GetPrivateProfileIntW(section, key, fallback, file.c_str()));
}

std::string readWord(const wchar_t* section, const wchar_t* key, const std::wstring& file) {
  // Room for 31 characters and the terminator: a longer value is cut, a missing key gives an empty
  // string.
  wchar_t buffer[32] = {};
  GetPrivateProfileStringW(section, key, L"", buffer, 32, file.c_str());
  return wideToUtf8(buffer);
}

// The trying process still runs, and is this folder's game client.
bool isTryingClient(uint32_t pid) {
  if (pid == 0) return false;
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  DWORD code = 0;
  // An ended process can still be opened while someone holds a handle to it, so the exit code is
  // checked too.
  if (!process || !GetExitCodeProcess(process.get(), &code) || code != STILL_ACTIVE) return false;
  const std::wstring image = processImagePath(pid);
  // Windows reuses process ids, so a live process with the recorded id must also be this folder's
  // client.
  return !image.empty() && sameFile(image, baseDir + L"\\" + kGameClientExe);
}

}  // namespace

Dx11State refreshDx11Option(bool testFolder) {
  Dx11Facts f;
  const uint32_t pretended =
      testFolder ? static_cast<uint32_t>(readSettingInt(L"Launcher", L"GfxOsTest", 0))
                 : 0;
  f.osMajor = pretended ? pretended : readSystemInfo().major;  // 0: the version call failed
  f.osKnown = f.osMajor != 0;
  // An unknown version is handled like 10 or later. For a known older one, such as 6, the fields
  // keep their defaults and neither INI is read.
  if (!f.osKnown || f.osMajor >= 10) {
    const std::wstring graphics = graphicsIniPath();
    const std::wstring record = baseDir + L"\\Ini\\KVGfxApi.ini";
    f.gfxApi = readInt(L"Graphics", L"GfxApi", 0, graphics);
    f.gfxApiRetry12 = readInt(L"Graphics", L"GfxApiRetry12", 0, graphics);
    f.stage = readWord(L"Try", L"Stage", record);
    f.tryApi = readInt(L"Try", L"Api", 0, record);
    f.tryPid = static_cast<uint32_t>(readInt(L"Try", L"Pid", 0, record));
    f.why = readWord(L"State", L"Why", record);
    f.autoApi = readInt(L"State", L"Auto", 12, record);
    f.autoIfFailApi = readInt(L"State", L"AutoIfFail", 12, record);
    f.tryProcessRunning = isTryingClient(f.tryPid);
  }
  const Dx11Decision decision = decideDx11(f);
  logLine(decision.note);
  return decision.state;
}

bool saveDx11Choice(bool ticked, bool retry12) {
  if (previewMode) return false;
  const std::wstring file = graphicsIniPath();
  if (!ensureParentDir(file)) {
    logPrintf("p955: cannot create the Ini folder: %s", errorText(GetLastError()).c_str());
    return false;
  }
  {
    GraphicsIniLockHold hold;
    WritePrivateProfileStringW(L"Graphics", L"GfxApi", ticked ? L"11" : L"0", file.c_str());
    // A null value deletes the key. Ticking drops a retry request, unticking with retry12 stores
    // 1, and unticking without it leaves the key as it was.
    if (ticked)
      WritePrivateProfileStringW(L"Graphics", L"GfxApiRetry12", nullptr, file.c_str());
    else if (retry12)
      WritePrivateProfileStringW(L"Graphics", L"GfxApiRetry12", L"1", file.c_str());
    // Three nulls flush the system's cached copy of the INI while the lock is still held.
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, file.c_str());
  }
  // The fallback -1 keeps a missing key apart from the 0 that an unticked save writes.
  const int gfxApi = readInt(L"Graphics", L"GfxApi", -1, file);
  const int retryRead = readInt(L"Graphics", L"GfxApiRetry12", 0, file);
  const bool saved = dx11SaveReadBack(ticked, retry12, gfxApi, retryRead);
  logLine(dx11SaveNote(ticked, retry12, gfxApi, saved));
  return saved;
}
