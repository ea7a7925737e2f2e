// Drives the game start and the display-mode and DX11 logic from the end-to-end tests, the
// way the window's Start button, resolution list and DX11 box will. The first argument is
// the game folder (baseDir; its Log\KVLauncher.log is used), then a verb:
//   kvgame <folder> start WINDOWED INDEX LOCALE   the settings load (which starts the shield
//                        when the patch server is its address), then the Start sequence;
//                        prints "shield PORT" (the local port for 14700, 0 when none),
//                        then "result R error E started S", and the box: "text ...",
//                        "detail ...", "after ..." (UTF-8, a line break as "\n"; absent
//                        parts left out), and "shield-after PORT" as a port question
//                        after the start would be answered
//   kvgame <folder> modes WINDOWED SELECTED [preview]   refreshModes with SELECTED as the
//                        selected entry's index ("-" for none: [Display] Index); prints
//                        "screen ...", "list ...", "selected P" (modes as INDEX:WxH)
//   kvgame <folder> dx11 TESTFOLDER              refreshDx11Option; "dx11 FLAGS" ("-" none)
//   kvgame <folder> dx11-save TICKED RETRY12     saveDx11Choice; "saved 1" or "saved 0"
//   kvgame <folder> mark-dpi                     markDpiMigrated
//   kvgame <folder> system                       "system CAN-RUN-64 DESCRIPTION"
#include <windows.h>

#include <cstdio>
#include <string>

#include "base/log.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/wintext.h"
#include "ini/graphics_ini.h"
#include "launch/display_modes.h"
#include "launch/dx11_option.h"
#include "launch/game_start.h"
#include "launch/shield.h"
#include "launch/system_check.h"
#include "packs/pack_store.h"
#include "support/dx11_flags.h"

namespace {

// One line each: a line break inside a text is printed as "\n".
void print(const std::string& text) {
  std::string line;
  for (char c : text) line += c == '\n' ? std::string("\\n") : std::string(1, c);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string modes(const std::vector<ScreenMode>& list) {
  std::string out;
  for (const ScreenMode& m : list)
    out += (out.empty() ? "" : " ") + std::to_string(m.index) + ":" + std::to_string(m.width) + "x" +
           std::to_string(m.height);
  return out;
}

int start(bool windowed, int index, const std::wstring& locale) {
  LauncherSettings settings;
  loadSettings(settings);
  print("shield " + std::to_string(isShieldAddress(settings.host) ? shieldLocalPort(14700, 20000) : 0));
  const GameStartOutcome out = runGameStart([&] { return applyLanguageToGameIni(locale); }, index, windowed);
  print("result " + std::to_string(static_cast<int>(out.result)) + " error " + std::to_string(out.errorCode) +
        " started " + std::to_string(out.started ? 1 : 0) + (out.languageFailed ? " language-failed" : ""));
  if (out.text) print("text " + wideToUtf8(out.text));
  if (!out.detail.empty()) print("detail " + wideToUtf8(out.detail));
  if (out.textAfter) print("after " + wideToUtf8(out.textAfter));
  // As a later update of the same window would ask.
  if (isShieldAddress(settings.host)) print("shield-after " + std::to_string(shieldLocalPort(14700, 20000)));
  return 0;
}

int refresh(bool windowed, const std::wstring& selected, bool preview) {
  previewMode = preview;
  std::optional<int32_t> index;
  if (selected != L"-") index = _wtoi(selected.c_str());
  const int settingsIndex =
      static_cast<int>(GetPrivateProfileIntW(L"Display", L"Index", 2, settingsPath().c_str()));
  const ModeRefresh r = refreshModes(index, settingsIndex, windowed, preview, readGameFile);
  print("screen " + modes(r.screenList));
  print("list " + modes(r.modeList));
  print("selected " + std::to_string(r.selectedMode));
  return 0;
}


}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  baseDir = argv[1];
  openLog();
  const std::wstring verb = argv[2];
  if (verb == L"start" && argc >= 6) return start(_wtoi(argv[3]) != 0, _wtoi(argv[4]), argv[5]);
  if (verb == L"modes" && argc >= 5)
    return refresh(_wtoi(argv[3]) != 0, argv[4], argc >= 6 && std::wstring(argv[5]) == L"preview");
  if (verb == L"dx11" && argc >= 4) {
    print("dx11 " + dx11Flags(refreshDx11Option(_wtoi(argv[3]) != 0)));
    return 0;
  }
  if (verb == L"dx11-save" && argc >= 5) {
    print(std::string("saved ") + (saveDx11Choice(_wtoi(argv[3]) != 0, _wtoi(argv[4]) != 0) ? "1" : "0"));
    return 0;
  }
  if (verb == L"mark-dpi") {
    markDpiMigrated();
    return 0;
  }
  if (verb == L"system") {
    std::wstring description;
    const bool can = checkSystem(&description);
    print(std::string("system ") + (can ? "1 " : "0 ") + wideToUtf8(description));
    return 0;
  }
  return 2;
}
