/*
 * Gathers the Windows version, the native machine and an executable's header bytes, and leaves the
 * judging to canRun64BitClient, describeSystem and peMachineOf. Newer system functions are looked
 * up at run time.
 */
#include "launch/system_check.h"

#include <windows.h>

#include "base/handles.h"
#include "base/wintext.h"
#include "formats/client_check.h"

SystemInfo readSystemInfo() {
  SystemInfo info;
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto rtlGetVersion =
      ntdll ? reinterpret_cast<RtlGetVersionFn>(GetProcAddress(ntdll, "RtlGetVersion")) : nullptr;
  OSVERSIONINFOEXW v = {};
  v.dwOSVersionInfoSize = sizeof v;
  // A status of 0 is success. Otherwise the version fields keep their defaults, and
  // refreshDx11Option reads a major of 0 as unknown.
  if (rtlGetVersion && rtlGetVersion(&v) == 0) {
    info.major = v.dwMajorVersion;
    info.minor = v.dwMinorVersion;
    info.build = v.dwBuildNumber;
    info.servicePack = v.wServicePackMajor;
  }
  using IsWow64Process2Fn = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
  // Older systems such as Windows 7 lack this function; a direct import would keep the program
  // from loading there.
  auto isWow64Process2 = reinterpret_cast<IsWow64Process2Fn>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process2"));
  USHORT process = 0, native = 0;
  if (isWow64Process2 && isWow64Process2(GetCurrentProcess(), &process, &native)) {
    // For a 32-bit process on x64 Windows, native is the AMD64 machine, not the process's own
    // type.
    info.machine = native;
  } else {
    BOOL wow64 = FALSE;
    info.machine = IsWow64Process(GetCurrentProcess(), &wow64) && wow64 ? kMachineAmd64 : kMachineI386;
  }
  return info;
}

bool checkSystem(std::wstring* description) {
  const SystemInfo system = readSystemInfo();
  if (description) *description = widenAscii(describeSystem(system));
  return canRun64BitClient(system);
}

uint16_t peMachine(const std::wstring& path) {
  UniqueHandle file = openFile(path.c_str(), GENERIC_READ, kShareAll, OPEN_EXISTING);
  if (!file) return 0;
  std::string head(kPeHeadBytes, '\0');
  DWORD got = 0;
  if (!ReadFile(file.get(), &head[0], static_cast<DWORD>(head.size()), &got, nullptr)) return 0;
  // A file shorter than kPeHeadBytes is cut to what was read, so padding zeros are not taken for
  // its content.
  head.resize(got);
  return peMachineOf(head);
}
