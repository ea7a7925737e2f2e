// The game resources dialog: a panel over the main window for the HD packs, the voice packs
// and the DX11 box. Opening seeds the ticks from what is installed, Apply saves the choices
// and runs the update again. Window thread only.
#pragma once
#include <vector>

#include "formats/resources_dialog_model.h"
#include "formats/window_layout.h"
#include "ui/window_state.h"

void openResourcesDialog(LauncherWindow& w);
void closeResourcesDialog(LauncherWindow& w);
void applyResourcesDialog(LauncherWindow& w);
// The preview opened the dialog at start: its ticks stay as given, the DX11 box is read.
void prepareResourcesDialog(LauncherWindow& w);
// A report arrived: the ticks the player has not touched follow it.
void resourcesReportArrived(LauncherWindow& w);

// The model's view of the window now.
DialogView dialogView(const LauncherWindow& w);

// The cell of a pack card on the tab shown, -1 when it has none (another tab, not shown).
int dialogCardCell(const DialogView& v, int card);
// Inside the dialog's rectangle: its own items, DialogBody elsewhere on it; None outside.
ItemHit dialogHitTest(LauncherWindow& w, int x, int y);
std::vector<ItemHit> dialogFocusOrder(LauncherWindow& w);
// Dx11Box and DialogApply react now.
bool dialogItemActive(LauncherWindow& w, WindowItem item);
// DialogTab, DialogCard, DialogCardRemove, DialogApply and Dx11Box.
void activateDialogItem(LauncherWindow& w, WindowItem item, int index);

// resources_dialog_paint.cpp: last in the frame.
void paintResourcesDialog(LauncherWindow& w);
