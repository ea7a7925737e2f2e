// The main window's own controls: the resolution box and its drop-down list, the window
// mode box, the rings of the minimise and close buttons, the website underline and the
// button painter the dialog uses; the hit test and the Tab order over the whole window.
// Window thread only.
#pragma once
#include <windows.h>

#include <string>

#include "ui/window_state.h"

// The window has the keyboard focus and the item (with that index, where it has one) has it.
bool itemFocused(const LauncherWindow& w, WindowItem item, int index = -1);
bool itemHot(const LauncherWindow& w, WindowItem item, int index = -1);

// Frame steps: the resolution box, the window mode box and the rings (before the news
// panel), then the open list (after it).
void paintControls(LauncherWindow& w);
void paintResolutionList(LauncherWindow& w);
// The dialog's Cancel and Apply.
void drawButton(LauncherWindow& w, RECT r, const std::wstring& text, bool primary, bool enabled, WindowItem item);

ItemHit hitTestWindow(LauncherWindow& w, int x, int y);
// A finished run failed: Retry stands where the share done is shown; while a run waits to
// try again, "Retry now" stands there.
bool retryShown(const LauncherWindow& w);
bool retryNowShown(const LauncherWindow& w);
void paintRetry(LauncherWindow& w);
void moveFocus(LauncherWindow& w, bool backwards);

