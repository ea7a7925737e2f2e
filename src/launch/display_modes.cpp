/*
 * Builds the list of screen modes to offer and decides which one is selected. refreshModes drives
 * it: the screen list is read, filtered by the window area or the display's own settings, the
 * picked entry is kept, and a new install gets a guess that is saved once. The functions here
 * gather system facts and pass them to the rules, which return the choice and often a note to log.
 * The functions that write settings return early in preview mode.
 */
#include "launch/display_modes.h"

#include <windows.h>

#include "base/files.h"
#include "base/graphics_ini_lock.h"
#include "base/log.h"
#include "base/process.h"
#include "base/settings.h"

namespace {

// Only the extent is kept. The origin, which is not zero with a taskbar at the left or top, is
// dropped.
bool readWorkArea(PixelSize& size) {
  RECT area;
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) return false;
  size = {area.right - area.left, area.bottom - area.top};
  return true;
}

PixelSize screenMetrics() { return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

// Looked up at run time so that the launcher still starts on a Windows without the function; the
// result is null there.
template <typename Fn>
Fn user32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 ? reinterpret_cast<Fn>(GetProcAddress(user32, name)) : nullptr;
}

// The launcher is not DPI-aware, like the client; the physical work area is read by
// switching this thread alone to per-monitor awareness for a moment.
void readPhysicalArea(WindowAreaFacts& facts) {
  using SetContextFn = void*(WINAPI*)(void*);
  using DpiForSystemFn = UINT(WINAPI*)();
  using AdjustForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  const auto setContext = user32Function<SetContextFn>("SetThreadDpiAwarenessContext");
  if (!setContext) return;
  // -4 is the documented value of DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2.
  void* const perMonitorV2 = reinterpret_cast<void*>(static_cast<intptr_t>(-4));
  void* const previous = setContext(perMonitorV2);
  // Null means the switch was refused, so there is no context to restore.
  if (!previous) return;
  facts.physicalRead = readWorkArea(facts.physicalWorkArea);
  const auto dpiForSystem = user32Function<DpiForSystemFn>("GetDpiForSystem");
  facts.dpi = dpiForSystem ? dpiForSystem() : 96;
  const DWORD style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  // A client area of 1000 by 1000 is grown to its outer size. If it becomes 1016 by 1039, the
  // frame takes 16 and 39 pixels.
  RECT frame = {0, 0, 1000, 1000};
  const auto adjustForDpi = user32Function<AdjustForDpiFn>("AdjustWindowRectExForDpi");
  if (!adjustForDpi || !adjustForDpi(&frame, style, FALSE, 0, facts.dpi)) {
    frame = {0, 0, 1000, 1000};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
  }
  facts.adjustedFrame = {frame.right - frame.left, frame.bottom - frame.top};
  // Every path after the switch must reach this line, or the thread's later window calls would go
  // on in physical pixels.
  setContext(previous);
}

std::vector<DisplaySetting> displaySettings() {
  std::vector<DisplaySetting> settings;
  DEVMODEW mode = {};
  mode.dmSize = sizeof mode;
  // The bound only guards against a driver that never says "no more".
  for (DWORD i = 0; i < 100000 && EnumDisplaySettingsW(nullptr, i, &mode); ++i)
    settings.push_back({mode.dmPelsWidth, mode.dmPelsHeight, mode.dmBitsPerPel});
  return settings;
}

void logNote(const std::string& note) {
  if (!note.empty()) logLine(note);
}

}  // namespace

std::vector<ScreenMode> readScreenList(const GameFileReader& read) {
  std::string bytes;
  std::vector<ScreenMode> list;
  // A missing reader, a failed read and a file without usable entries all end in the fall-back
  // mode below.
  if (read && read(baseDir + L"\\PrintScreenList.txt", bytes, kScreenListMaxBytes)) list = parseScreenList(bytes);
  if (list.empty()) {
    logLine(kScreenListFallbackNote);
    list.push_back(kFallbackScreenMode);
  }
  return list;
}

std::vector<ScreenMode> buildModeList(const std::vector<ScreenMode>& screenList, bool windowed) {
  // Full screen depends on what the display can be set to, a window only on the room for it.
  if (!windowed) return modesOfDisplay(screenList, displaySettings());
  WindowAreaFacts facts;
  if (!readWorkArea(facts.workArea)) facts.workArea = screenMetrics();
  readPhysicalArea(facts);
  const WindowLimit limit = windowLimit(facts);
  logNote(limit.note);
  return modesWithin(screenList, limit.size);
}

void keepPickedMode(const std::vector<ScreenMode>& screenList, std::vector<ScreenMode>& modeList, int32_t index,
                    bool windowed) {
  PixelSize workArea;
  const bool read = windowed && readWorkArea(workArea);
  logNote(keepPickedMode(screenList, modeList, index, windowed, read ? &workArea : nullptr));
}

bool isNewInstall() {
  const bool options = GetFileAttributesW((baseDir + L"\\AutopatchOption.opt").c_str()) != INVALID_FILE_ATTRIBUTES;
  return isNewInstall(options, readSettingInt(L"Display", L"Fitted", 0));
}

int pickForNewInstall(const std::vector<ScreenMode>& modeList, const std::vector<ScreenMode>& candidates,
                      bool windowed) {
  DEVMODEW current = {};
  current.dmSize = sizeof current;
  PixelSize screen;
  if (EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &current))
    screen = {static_cast<int32_t>(current.dmPelsWidth), static_cast<int32_t>(current.dmPelsHeight)};
  // Also covers a call that succeeds but reports no size. If the metrics give none either, the
  // rule gets null instead of a screen.
  if (screen.width <= 0 || screen.height <= 0) screen = screenMetrics();
  const bool known = screen.width > 0 && screen.height > 0;
  const NewInstallPick pick = pickForNewInstall(modeList, candidates, windowed, known ? &screen : nullptr);
  logNote(pick.note);
  return pick.position;
}

void markFitted() {
  if (previewMode) return;
  const std::wstring file = settingsPath();
  WritePrivateProfileStringW(L"Display", L"Fitted", L"1", file.c_str());
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, file.c_str());
}

void markDpiMigrated() {
  if (previewMode) return;
  const std::wstring file = graphicsIniPath();
  GraphicsIniLockHold hold;
  // Writing a key would create the file without the launcher's mark, and placeShippedGraphicsIni
  // would then keep it and drop the shipped one.
  if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  if (GetPrivateProfileIntW(L"Graphics", L"DpiMigrated", 0, file.c_str()) != 0) return;
  WritePrivateProfileStringW(L"Graphics", L"DpiMigrated", L"1", file.c_str());
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, file.c_str());
  logLine("DPI (b4a p556): [Graphics] DpiMigrated=1 written - the size was picked in this launcher (physical pixels)");
}

void saveDisplayChoice(const std::vector<ScreenMode>& modeList, int selectedMode, bool windowed) {
  if (previewMode) return;
  // The entry's own index is saved, not its position, because positions shift when the list is
  // filtered.
  if (selectedMode >= 0 && static_cast<size_t>(selectedMode) < modeList.size())
    saveDisplay(modeList[selectedMode].index, windowed);
  markDpiMigrated();
}

ModeRefresh refreshModes(std::optional<int32_t> selectedIndex, int32_t settingsIndex, bool windowed, bool preview,
                         const GameFileReader& read) {
  ModeRefresh r;
  const int32_t index = selectedIndex ? *selectedIndex : settingsIndex;
  r.screenList = readScreenList(read);
  // Stays at its default when the list no longer has the index; pickMode gets the size as well as
  // the index.
  PixelSize size;
  for (const ScreenMode& m : r.screenList)
    if (m.index == index) size = {m.width, m.height};
  r.modeList = buildModeList(r.screenList, windowed);
  keepPickedMode(r.screenList, r.modeList, index, windowed);
  r.selectedMode = pickMode(r.modeList, index, size.width, size.height);
  if (preview) return r;
  // A list of one entry, such as the fall-back, leaves nothing to guess. Fitted stays unset then,
  // so a later refresh can still do it.
  if (r.screenList.size() > 1 && isNewInstall()) {
    // Built afresh because keepPickedMode may have changed r.modeList; these are the filter's
    // results alone. The position returned still counts in r.modeList.
    const std::vector<ScreenMode> candidates = buildModeList(r.screenList, windowed);
    const int position = pickForNewInstall(r.modeList, candidates, windowed);
    if (position >= 0) {
      r.selectedMode = position;
      saveDisplayChoice(r.modeList, position, windowed);
    }
    // Set even when no mode was picked, so the guess is not repeated at the next refresh.
    markFitted();
  }
  return r;
}
