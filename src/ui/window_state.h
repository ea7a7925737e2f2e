// The launcher window's state: one instance, owned by the window thread. What an update
// worker may touch lives apart, in WorkerShared, kept alive by every worker holding it.
#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/settings.h"
#include "formats/dx11_state.h"
#include "formats/mode_pick.h"
#include "formats/window_layout.h"
#include "ui/captions.h"
#include "ui/gui_sink.h"
#include "ui/panel_hooks.h"
#include "ui/skin.h"
#include "ui/surface.h"


struct LauncherWindow;
// The news panel's and the web news' call points; their modules fill them, the window
// calls them (each may be empty).
struct NewsPanelHooks {
  std::function<void(LauncherWindow&)> rebuild;          // items changed or the language switched
  std::function<void(LauncherWindow&)> paint;            // draws into the back buffer
  std::function<void(LauncherWindow&)> loadCache;        // at start, when web news is on
  std::function<void(LauncherWindow&)> fetch;            // at start and on timer 755
  std::function<void(LauncherWindow&, LPARAM)> answer;   // WM_APP + 3, owns the response
  std::function<void(LauncherWindow&)> languageChanged;  // between English and Chinese
  std::function<void(LauncherWindow&, DWORD waitMs)> stop;  // at exit: the fetch ends or is left
};

// What the window needs from the process around it (the entry point fills these in).
struct WindowHooks {
  std::function<bool(const std::string& digest)> relaunch;  // the new launcher was started
  std::function<bool()> retakeGuard;                        // the instance guard, no waiting
  std::function<void()> releaseGuard;
  std::function<void()> updateDone;  // wakes the shortcut repair after a run
  NewsPanelHooks news;               // the news panel and the web news (app/news_wiring.h)
  NewsInputHooks newsInput;          // the news panel's scrolling, rows and links
  DialogHooks dialog;                // the game resources dialog
};

struct WorkerShared {
  ProgressChannel channel;
  UniqueHandle quitEvent;
};

constexpr int kFontCount = 8;

struct LauncherWindow {
  HINSTANCE instance = nullptr;
  HWND window = nullptr;
  HWND tooltip = nullptr;
  HFONT fonts[kFontCount] = {};
  Surface backBuffer;
  Skin skin;
  BuiltInArt art;
  LauncherSettings settings;
  std::string relaunchMarker;
  std::shared_ptr<WorkerShared> shared;
  HANDLE workerThread = nullptr;
  UpdateProgress shownProgress;
  CaptionCache captions;
  WindowHooks hooks;
  NewsPanelHooks news;

  WindowItem hotItem = WindowItem::None;
  int hotIndex = -1;
  WindowItem pressedItem = WindowItem::None;
  int pressedIndex = -1;
  WindowItem focusItem = WindowItem::None;
  int focusIndex = -1;
  bool startEnabled = false;
  bool listOpen = false;
  int selectedMode = -1;
  bool windowed = true;
  bool dialogOpen = false;
  bool newsDetail = false;
  int dialogTicks[5] = {0, 0, 0, 0, 0};  // HD1-HD3, voice packs 0-1, while the dialog is open
  bool dialogVoiceTab = false;
  // The game resources dialog's own (resources_dialog.cpp): ticks the player changed since
  // the dialog opened, the DX11 box and its note, the test folder seen at the opening.
  bool dialogTouched[5] = {false, false, false, false, false};
  Dx11State dx11;
  Dx11Note dx11Note = Dx11Note::None;
  bool testFolder = false;
  int forcedArtState = -1;  // preview: the Start caption's state, -1 when not forced
  std::wstring tipText;     // outlives each tooltip query

  // The resolution list and the pointer (controls and input).
  std::vector<ScreenMode> screenList;
  std::vector<ScreenMode> modeList;  // the entries of the list; selectedMode indexes it
  int listFirstVisible = 0;
  bool listThumbDrag = false;
  int listThumbOffset = 0;
  bool leaveTracking = false;
  NewsInputHooks newsInput;
  DialogHooks dialog;
};

// Font slots, by height and weight.
enum FontSlot { Font18 = 0, Font16, Font18Bold, Font23Bold, Font17Bold, Font14, Font15, Font15Bold };

void invalidate(LauncherWindow& w);
void composeFrame(LauncherWindow& w);
void startUpdateWorker(LauncherWindow& w, bool allowSelfUpdate);
void restartUpdate(LauncherWindow& w);
void showLanguageMenu(LauncherWindow& w);
// The language change itself (after the menu): saves, reloads what depends on it.
void switchLanguage(LauncherWindow& w, int locale);
void setWindowTitle(LauncherWindow& w);
void reloadSkin(LauncherWindow& w);
