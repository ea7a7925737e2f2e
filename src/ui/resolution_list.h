// The resolution box's list and the window mode: opening, closing and scrolling the list,
// the keyboard on it, choosing an entry, toggling the window mode and saving the display
// choice, and building the list from the display modes. Window thread only.
#pragma once
#include <windows.h>

#include "ui/window_state.h"

int listEntryCount(const LauncherWindow& w);
// The chosen entry, or null when there is none.
const ScreenMode* chosenMode(const LauncherWindow& w);

void openResolutionList(LauncherWindow& w);
void closeResolutionList(LauncherWindow& w);
// The first visible row, clamped; repaints when it moved.
void scrollResolutionList(LauncherWindow& w, int row);
void chooseListRow(LauncherWindow& w, int row);
// Up, Down, Page Up, Page Down, Home and End as list moves; false for other keys.
bool navigationKey(UINT key, ListKey* move);
// A navigation key while the list is open; false for other keys.
bool resolutionListKey(LauncherWindow& w, UINT key);
// The row the keys start from and Enter chooses.
int keyboardRow(const LauncherWindow& w);
void toggleWindowMode(LauncherWindow& w);
void saveDisplayChoice(LauncherWindow& w);
// The list for the current window mode, keeping the chosen display mode (and outside the
// preview the new-install guess): at start, after display changes and when an update run
// rewrote the list.
void rebuildResolutionList(LauncherWindow& w);
