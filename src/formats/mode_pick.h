// The game client's display modes (PrintScreenList.txt) and every rule that offers or picks
// one, as pure functions over display facts gathered elsewhere. Texts returned as notes are
// the log lines the caller writes. No system calls; any thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ScreenMode {
  int32_t index = 0;
  int32_t width = 0;   // pixels of the game's client area
  int32_t height = 0;
};

struct PixelSize {
  int32_t width = 0;
  int32_t height = 0;
};

constexpr uint64_t kScreenListMaxBytes = 262144;

// Lines split at LF, each "%d %d %d" (index, width, height); lines with fewer numbers or
// a width or height not above 0 are skipped. May be empty.
std::vector<ScreenMode> parseScreenList(const std::string& bytes);
// The single mode used when the file yields none.
constexpr ScreenMode kFallbackScreenMode = {2, 1024, 768};
extern const char kScreenListFallbackNote[];

// What the window-mode limit rests on. The physical facts are those read while the thread
// was switched to per-monitor awareness; physicalRead false when that path did not work.
struct WindowAreaFacts {
  PixelSize workArea;  // the work area, or the screen size when it could not be read
  bool physicalRead = false;
  PixelSize physicalWorkArea;
  uint32_t dpi = 96;
  PixelSize adjustedFrame;  // the (0,0,1000,1000) rectangle adjusted for the window style
};

struct WindowLimit {
  PixelSize size;
  std::string note;  // empty without the physical path
};
WindowLimit windowLimit(const WindowAreaFacts& facts);

// Every mode within the limit in both directions; when none is, the mode of smallest area.
std::vector<ScreenMode> modesWithin(const std::vector<ScreenMode>& screenList, PixelSize limit);

struct DisplaySetting {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bitsPerPixel = 0;
};
// Every mode whose size the display offers at 16 bits per pixel or more; when none is, the
// whole screen list.
std::vector<ScreenMode> modesOfDisplay(const std::vector<ScreenMode>& screenList,
                                       const std::vector<DisplaySetting>& display);

// A mode picked earlier under a smaller rule stays offered in window mode when it still fits
// the launcher's own work area (null: it could not be read). Returns the log note, or empty
// when the list was left as it was.
std::string keepPickedMode(const std::vector<ScreenMode>& screenList, std::vector<ScreenMode>& modeList,
                           int32_t index, bool windowed, const PixelSize* workArea);

// Position in modeList, or -1 for an empty list.
int pickMode(const std::vector<ScreenMode>& modeList, int32_t index, int32_t width, int32_t height);

// No options file yet and [Display] Fitted reads 0.
bool isNewInstall(bool optionsFileExists, int fitted);

struct NewInstallPick {
  int position = -1;
  std::string note;  // empty when there was no screen size
};
// screen: the primary display's current size, or null when none could be read.
NewInstallPick pickForNewInstall(const std::vector<ScreenMode>& modeList,
                                 const std::vector<ScreenMode>& candidates, bool windowed,
                                 const PixelSize* screen);
