// The launcher window's state: one instance, owned by the window thread. The dialog, the
// resolution list and the news panel each keep their own part; what an update worker may
// touch lives apart, in WorkerShared, kept alive by every worker holding it.
#pragma once
#include <windows.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/settings.h"
#include "formats/dx11_state.h"
#include "formats/mode_pick.h"
#include "formats/web_news_records.h"
#include "formats/window_layout.h"
#include "ui/captions.h"
#include "ui/gui_sink.h"
#include "ui/news_panel.h"
#include "ui/progress_line.h"
#include "ui/skin.h"
#include "ui/surface.h"

// The web news lives in a folder beside this one; the entry point hands the window its
// calls (each may be empty: then there is no web news).
struct WebNewsHooks {
  std::function<void()> loadCache;                                 // at start, when web news is on
  std::function<void(const LauncherSettings&, HWND)> fetch;        // at start and on timer 755
  // WM_APP + 3 with its response (owned by the call); true when the list changed.
  std::function<bool(LPARAM, const LauncherSettings&, HWND)> answer;
  // The interface moved between English and Chinese.
  std::function<void(bool wasEnglish, const LauncherSettings&, HWND)> languageChanged;
  std::function<const WebNewsList*()> list;  // the list shown; null: none yet
  std::function<void(DWORD waitMs)> stop;    // at exit: the fetch ends or is left
};

// What the window needs from the process around it (the entry point fills these in).
struct WindowHooks {
  std::function<bool(const std::string& digest)> relaunch;  // the new launcher was started
  std::function<bool()> retakeGuard;                        // the instance guard, no waiting
  std::function<void()> releaseGuard;
  std::function<void()> updateDone;  // wakes the shortcut repair after a run
  WebNewsHooks webNews;
};

struct WorkerShared {
  ProgressChannel channel;
  UniqueHandle quitEvent;
};

// The game resources dialog while it is open (resources_dialog.cpp).
struct DialogState {
  bool open = false;
  bool voiceTab = false;
  int ticks[5] = {0, 0, 0, 0, 0};  // HD1-HD3, voice packs 0-1
  // Ticks the player changed since the dialog opened: a report leaves them as they are.
  bool touched[5] = {false, false, false, false, false};
  Dx11State dx11;
  Dx11Note dx11Note = Dx11Note::None;
  bool testFolder = false;  // seen at the opening
};

// The resolution box's drop-down list (resolution_list.cpp).
struct ResolutionList {
  std::vector<ScreenMode> screens;  // every display mode
  std::vector<ScreenMode> modes;    // the entries for the window mode; selected indexes it
  int selected = -1;
  int firstVisible = 0;
  bool open = false;
  bool thumbDrag = false;
  int thumbOffset = 0;  // pointer y minus the thumb's top at the press
};

// The pre-download's thread and the event that stops it (predownload.cpp alone).
struct PredownloadWorker {
  UniqueHandle thread, stop;
};

// The tooltip: its window, its face at the window's DPI and the text it was last handed,
// which must outlive each query (main_window.cpp alone).
struct Tooltip {
  HWND window = nullptr;
  UniqueFont font;
  std::wstring text;
};

// What the runs so far told the window about the game folder.
struct RunRecord {
  bool warnOutOfDate = false;
  bool repairRunning = false;     // the running worker repairs, at the player's request
  int64_t installedVersion = -1;  // the highest this folder accepted; shown until a report
  // The game was whole once: a release was recorded before this window opened, or a run of
  // this window ended up to date. A failed run then asks before Start; otherwise Start
  // refuses, the first install not being finished.
  bool gameInstalled = false;
};

// Font slots, by height and weight.
enum FontSlot { Font18 = 0, Font16, Font18Bold, Font23Bold, Font17Bold, Font14, Font15, Font15Bold, Font13, Font12 };
constexpr int kFontCount = 10;

struct LauncherWindow {
  HINSTANCE instance = nullptr;
  HWND window = nullptr;
  Tooltip tooltip;  // it draws at the device size itself
  int dpi = 96;     // the monitor's; layout, fonts and hit tests stay at 96 DPI
  std::array<UniqueFont, kFontCount> fonts;
  Surface backBuffer;
  Skin skin;
  BuiltInArt art;
  LauncherSettings settings;
  std::string relaunchMarker;
  std::shared_ptr<WorkerShared> shared;
  UniqueHandle workerThread;  // the running update worker, or none
  PredownloadWorker predownload;  // after a good run (ui/predownload.h)
  UpdateProgress shownProgress;
  ProgressView progressView;  // the speed and time left of what shownProgress measures
  RunRecord runs;
  CaptionCache captions;
  WindowHooks hooks;

  WindowItem hotItem = WindowItem::None;
  int hotIndex = -1;
  WindowItem pressedItem = WindowItem::None;
  int pressedIndex = -1;
  WindowItem focusItem = WindowItem::None;
  int focusIndex = -1;
  bool keyboardFocus = false;  // the keyboard moved last: the focus ring shows (a click hides it)
  bool leaveTracking = false;
  bool startEnabled = false;
  bool windowed = true;
  std::optional<ControlState> forcedArtState;  // preview: the Start caption's state when forced

  ResolutionList list;
  DialogState dialog;
  NewsPanel news;

  HFONT font(FontSlot slot) const { return fonts[slot].get(); }
};

void invalidate(LauncherWindow& w);
void composeFrame(LauncherWindow& w);
void startUpdateWorker(LauncherWindow& w, bool allowSelfUpdate, bool repair = false);
// A new run without self-update; a repair run trusts no cached digest and reports what it
// found when it ends. Runs for a purpose of their own (a repair, changed resources or
// language) keep to it: a relaunch would drop it.
void restartUpdate(LauncherWindow& w, bool repair = false);
// Retry: the same steps a start runs, the launcher's own update included.
void retryUpdate(LauncherWindow& w);
// Retry now: the running update's pending retry starts without waiting out its countdown.
void retryWithoutWaiting(LauncherWindow& w);
void showLanguageMenu(LauncherWindow& w);
// The repair run the player asks for (the small button, or the language menu): not while a
// run goes on, nor in the preview or a test folder.
bool repairAvailable(const LauncherWindow& w);
void startRepair(LauncherWindow& w);
// The language change itself (after the menu): saves, reloads what depends on it.
void switchLanguage(LauncherWindow& w, int locale);
void setWindowTitle(LauncherWindow& w);
// The skin again (after a language switch or an update that delivered skin files); the
// window's shape follows.
void reloadSkin(LauncherWindow& w);
// The window's shape: the background's, and the open dialog's part with it.
void applyWindowRegion(LauncherWindow& w, bool redraw = true);
// Client pixels of the monitor to the 96-DPI layout and back.
POINT toLayout(const LauncherWindow& w, POINT device);
POINT toScreenPixels(const LauncherWindow& w, POINT logical);
