#include "app/command_line.h"

#include <windows.h>

#include "base/process.h"
#include "base/wintext.h"

std::wstring firstArgumentOf(const std::vector<std::wstring>& args) {
  if (args.empty()) return std::wstring();
  std::wstring first = lowerCopy(args[0]);
  if (!first.empty() && first[0] == L'-') first[0] = L'/';
  return first;
}

StartMode chooseStartMode(const std::vector<std::wstring>& args) {
  StartMode mode;
  const std::wstring first = firstArgumentOf(args);
  if (first == L"/selftest-language" || first == L"/-selftest-language") {
    mode.kind = StartKind::LanguageSelfTest;
  } else if (first == L"/selftest-ini" || first == L"/-selftest-ini") {
    mode.kind = StartKind::IniSelfTest;
    if (args.size() > 1) mode.iniPath = args[1];
  } else if ((first == L"/lnk-dir" || first == L"/-lnk-dir") && args.size() > 1) {
    mode.kind = StartKind::ShortcutTest;
    mode.folders.assign(args.begin() + 1, args.end());
  } else if (first == L"/lnk-fix-admin" || first == L"/-lnk-fix-admin") {
    mode.kind = StartKind::ElevatedRepair;
  } else if (first == L"/preview" || first == L"/-preview") {
    mode.kind = StartKind::Preview;
    for (size_t i = 1; i < args.size(); ++i) {
      const std::wstring arg = lowerCopy(args[i]);
      for (const wchar_t* prefix : {L"--locale=", L"/locale="}) {
        const std::wstring p(prefix);
        if (arg.compare(0, p.size(), p) == 0) mode.locale = normalizeLocale(arg.substr(p.size()));
      }
    }
  } else if (first == L"/update-only") {
    mode.kind = StartKind::ConsoleUpdate;
    for (size_t i = 1; i < args.size(); ++i)
      if (firstArgumentOf({args[i]}) == L"/predownload") mode.predownload = true;
  } else if (first == L"/repair") {
    mode.kind = StartKind::ConsoleRepair;
  }
  return mode;
}

std::string takeRelaunchMarker() {
  wchar_t buffer[128];
  DWORD n = GetEnvironmentVariableW(L"KVLAUNCHER_RELAUNCH", buffer, 128);
  std::string marker;
  if (n >= 1 && n <= 127) marker = wideToUtf8(std::wstring(buffer, n));
  SetEnvironmentVariableW(L"KVLAUNCHER_RELAUNCH", nullptr);
  return marker;
}
