// The display modes offered to the player: PrintScreenList.txt read as a game file, the
// system's display facts (work area, DPI, display settings) gathered for the rules of
// formats/mode_pick, the new-install guess and the marks it leaves. Window thread.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/mode_pick.h"

// How a game file is read (loose or packed): the pack-aware reader of the caller.
using GameFileReader = std::function<bool(const std::wstring& path, std::string& bytes, uint64_t limit)>;

// Never empty: the fall-back mode (logged) when the file gives none.
std::vector<ScreenMode> readScreenList(const GameFileReader& read);

// The modes offered for the window mode, in file order; never empty for a non-empty list.
std::vector<ScreenMode> buildModeList(const std::vector<ScreenMode>& screenList, bool windowed);
void keepPickedMode(const std::vector<ScreenMode>& screenList, std::vector<ScreenMode>& modeList, int32_t index,
                    bool windowed);
bool isNewInstall();
int pickForNewInstall(const std::vector<ScreenMode>& modeList, const std::vector<ScreenMode>& candidates,
                      bool windowed);
void markFitted();
// [Graphics] DpiMigrated=1 in the game's graphics INI when it reads 0 there; under
// graphicsIniLock, as every change of that file.
void markDpiMigrated();

// The player's display choice: [Display] of KVLauncher.ini when the entry is valid, then
// the DPI mark. Nothing in preview mode.
void saveDisplayChoice(const std::vector<ScreenMode>& modeList, int selectedMode, bool windowed);

struct ModeRefresh {
  std::vector<ScreenMode> screenList;
  std::vector<ScreenMode> modeList;
  int selectedMode = -1;  // position in modeList
};
// The whole sequence at start, after display changes and after an update rewrote the list.
// selectedIndex: the display index of the entry selected now, if any; else settingsIndex.
ModeRefresh refreshModes(std::optional<int32_t> selectedIndex, int32_t settingsIndex, bool windowed, bool preview,
                         const GameFileReader& read);
