/*
 * Keeps the list of display modes, its selected row and its scroll position consistent while the
 * player opens, scrolls, picks or toggles. Rows are indexes into w.list.modes, so whatever
 * replaces that vector must also set selected and bring firstVisible back into range, as
 * toggleWindowMode and rebuildResolutionList do. Picking a row and toggling the mode both end in
 * saveDisplayChoice; moving with the keys shifts just the focus.
 */
#include "ui/resolution_list.h"

#include <optional>

#include "base/process.h"
#include "launch/display_modes.h"
#include "ui/dpi.h"
#include "packs/pack_store.h"

namespace {

int modeCount(const LauncherWindow& w) { return listEntryCount(w); }
// Guards each use of selected as an index: it may name no row, for instance while the list is
// empty.
bool validMode(const LauncherWindow& w, int row) { return row >= 0 && row < modeCount(w); }

}  // namespace

int listEntryCount(const LauncherWindow& w) { return static_cast<int>(w.list.modes.size()); }

const ScreenMode* chosenMode(const LauncherWindow& w) {
  return validMode(w, w.list.selected) ? &w.list.modes[w.list.selected] : nullptr;
}

bool navigationKey(UINT key, ListKey* out) {
  switch (key) {
    case VK_UP: *out = ListKey::Up; return true;
    case VK_DOWN: *out = ListKey::Down; return true;
    case VK_PRIOR: *out = ListKey::PageUp; return true;
    case VK_NEXT: *out = ListKey::PageDown; return true;
    case VK_HOME: *out = ListKey::Home; return true;
    case VK_END: *out = ListKey::End; return true;
    default: return false;
  }
}

void openResolutionList(LauncherWindow& w) {
  if (w.list.modes.empty()) return;
  w.focusIndex = w.list.selected;
  w.list.open = true;
  w.focusItem = WindowItem::ListRow;
  w.list.firstVisible = 0;
  // Leaves two rows of context above the selection where the clamp allows: row 7 asks for first
  // row 5, row 1 asks for -1 and is clamped.
  scrollResolutionList(w, w.list.selected - 2);
  // Needed although scrolling repaints, since that returns early when the first row stays at 0.
  invalidate(w);
}

void closeResolutionList(LauncherWindow& w) {
  if (!w.list.open) return;
  w.list.open = false;
  w.list.thumbDrag = false;
  // The focused row disappears with the list, so the focus goes back to the box.
  if (w.focusItem == WindowItem::ListRow) {
    w.focusItem = WindowItem::ResolutionBox;
    w.focusIndex = -1;
  }
  invalidate(w);
}

void scrollResolutionList(LauncherWindow& w, int row) {
  const int first = clampListFirst(row, modeCount(w));
  if (first == w.list.firstVisible) return;
  w.list.firstVisible = first;
  invalidate(w);
}

void chooseListRow(LauncherWindow& w, int row) {
  if (!validMode(w, row)) return;
  w.list.selected = row;
  saveDisplayChoice(w);
  closeResolutionList(w);
}

int keyboardRow(const LauncherWindow& w) { return w.focusIndex >= 0 ? w.focusIndex : w.list.selected; }

bool resolutionListKey(LauncherWindow& w, UINT key) {
  ListKey move;
  if (!navigationKey(key, &move)) return false;
  const int row = listKeyRow(move, keyboardRow(w), modeCount(w));
  // With no row to go to, the key still counts as handled.
  if (row < 0) return true;
  w.focusItem = WindowItem::ListRow;
  w.focusIndex = row;
  w.hotItem = WindowItem::None;
  scrollResolutionList(w, revealRow(row, w.list.firstVisible, layout::kListRowsVisible));
  return true;
}

// Toggling keeps the size where the new list allows: its entry for the mode noted before.
void toggleWindowMode(LauncherWindow& w) {
  // Used when no row is valid: the saved index, with no size to match.
  int32_t index = w.settings.displayIndex, width = 0, height = 0;
  if (validMode(w, w.list.selected)) {
    const ScreenMode& m = w.list.modes[w.list.selected];
    index = m.index;
    width = m.width;
    height = m.height;
  }
  // Flipped before the list is built, because buildModeList takes the new mode.
  w.windowed = !w.windowed;
  closeResolutionList(w);
  {
    UnawareScope asTheClientSees;
    w.list.modes = buildModeList(w.list.screens, w.windowed);
  }
  w.list.selected = pickMode(w.list.modes, index, width, height);
  w.list.firstVisible = 0;
  saveDisplayChoice(w);
}

void saveDisplayChoice(LauncherWindow& w) {
  // The overload that takes the list does the saving; the settings in memory follow below, for a
  // valid row outside the preview.
  saveDisplayChoice(w.list.modes, w.list.selected, w.windowed);  // nothing in the preview
  if (!previewMode && validMode(w, w.list.selected)) {
    w.settings.displayIndex = w.list.modes[w.list.selected].index;
    w.settings.windowed = w.windowed ? 1 : 0;
  }
}

void rebuildResolutionList(LauncherWindow& w) {
  std::optional<int32_t> selected;
  // Noted as a display mode index, not a row, since the same mode may sit at another row of the
  // new list.
  if (validMode(w, w.list.selected)) selected = w.list.modes[w.list.selected].index;
  ModeRefresh r;
  {
    UnawareScope asTheClientSees;
    r = refreshModes(selected, w.settings.displayIndex, w.windowed, previewMode, readGameFile);
  }
  w.list.screens = std::move(r.screenList);
  w.list.modes = std::move(r.modeList);
  w.list.selected = r.selectedMode;
  // The new list may be shorter than the old one, so the scroll position is clamped again.
  w.list.firstVisible = clampListFirst(w.list.firstVisible, modeCount(w));
  invalidate(w);
}
