// Mouse and keyboard of the launcher window turned into hover, press, focus and scroll
// changes and into the items' actions: the website and the game start here, the list, the
// news panel and the dialog in their own files. Window thread only.
#pragma once
#include <windows.h>

#include "ui/window_state.h"

void onMouseMove(LauncherWindow& w, int x, int y);
void onMouseLeave(LauncherWindow& w);
void onLeftButtonDown(LauncherWindow& w, int x, int y);
void onLeftButtonUp(LauncherWindow& w, int x, int y);
void onMouseWheel(LauncherWindow& w, int delta, POINT screen);
void onCaptureChanged(LauncherWindow& w, HWND taker);
void onKeyDown(LauncherWindow& w, UINT key);
// WM_SETCURSOR over the client area: the hand over an item that reacts now.
void setItemCursor(LauncherWindow& w);

void activateItem(LauncherWindow& w, WindowItem item, int index);
bool isItemActive(LauncherWindow& w, WindowItem item);

void openWebsite(LauncherWindow& w);
void startGame(LauncherWindow& w);
