#include "launch/system_check.h"

#include <windows.h>

#include "base/handles.h"
#include "base/wintext.h"

namespace {

struct SystemInfo {
  DWORD major = 0, minor = 0, build = 0, servicePack = 0;
  USHORT machine = IMAGE_FILE_MACHINE_I386;
};

SystemInfo readSystemInfo() {
  SystemInfo info;
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto rtlGetVersion =
      ntdll ? reinterpret_cast<RtlGetVersionFn>(GetProcAddress(ntdll, "RtlGetVersion")) : nullptr;
  OSVERSIONINFOEXW v = {};
  v.dwOSVersionInfoSize = sizeof v;
  if (rtlGetVersion && rtlGetVersion(&v) == 0) {
    info.major = v.dwMajorVersion;
    info.minor = v.dwMinorVersion;
    info.build = v.dwBuildNumber;
    info.servicePack = v.wServicePackMajor;
  }
  using IsWow64Process2Fn = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
  auto isWow64Process2 = reinterpret_cast<IsWow64Process2Fn>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process2"));
  USHORT process = 0, native = 0;
  if (isWow64Process2 && isWow64Process2(GetCurrentProcess(), &process, &native)) {
    info.machine = native;
  } else {
    BOOL wow64 = FALSE;
    info.machine = IsWow64Process(GetCurrentProcess(), &wow64) && wow64 ? IMAGE_FILE_MACHINE_AMD64
                                                                         : IMAGE_FILE_MACHINE_I386;
  }
  return info;
}

}  // namespace

bool checkSystem(std::wstring* description) {
  const SystemInfo s = readSystemInfo();
  if (description) {
    std::wstring name;
    if (s.major == 10)
      name = s.build < 22000 ? L"Windows 10" : L"Windows 11";
    else if (s.major == 6 && s.minor == 3)
      name = L"Windows 8.1";
    else if (s.major == 6 && s.minor == 2)
      name = L"Windows 8";
    else if (s.major == 6 && s.minor == 1)
      name = s.servicePack ? formatWide(L"Windows 7 SP%u", static_cast<unsigned>(s.servicePack))
                           : std::wstring(L"Windows 7");
    else
      name = formatWide(L"Windows %lu.%lu", static_cast<unsigned long>(s.major),
                        static_cast<unsigned long>(s.minor));
    const wchar_t* bits = s.machine == IMAGE_FILE_MACHINE_AMD64 ? L"64-bit"
                          : s.machine == 0xAA64                ? L"ARM64"
                                                               : L"32-bit";
    *description = name + formatWide(L" (build %lu, %ls)", static_cast<unsigned long>(s.build), bits);
  }
  if (s.major < 10 && s.major != 6) return false;
  if (s.major == 6 && s.minor == 0) return false;
  if (s.major == 6 && s.minor == 1 && s.servicePack == 0 && s.build < 7601) return false;
  return s.machine == IMAGE_FILE_MACHINE_AMD64 || (s.machine == 0xAA64 && s.build >= 22000);
}

uint16_t peMachine(const std::wstring& path) {
  UniqueHandle file = openFile(path.c_str(), GENERIC_READ, kShareAll, OPEN_EXISTING);
  if (!file) return 0;
  unsigned char head[1024];
  DWORD got = 0;
  if (!ReadFile(file.get(), head, sizeof head, &got, nullptr) || got < 64) return 0;
  if (head[0] != 'M' || head[1] != 'Z') return 0;
  uint32_t pe = head[60] | (head[61] << 8) | (head[62] << 16) | (static_cast<uint32_t>(head[63]) << 24);
  if (pe > got - 6) return 0;
  if (head[pe] != 'P' || head[pe + 1] != 'E' || head[pe + 2] != 0 || head[pe + 3] != 0) return 0;
  return static_cast<uint16_t>(head[pe + 4] | (head[pe + 5] << 8));
}
