#include "ui/input.h"

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>

#include "base/log.h"
#include "base/process.h"
#include "base/wintext.h"
#include "ini/graphics_ini.h"
#include "kv_config.h"
#include "launch/display_modes.h"
#include "launch/game_start.h"
#include "ui/controls.h"
#include "ui/ui_text.h"

void showLanguageMenu(LauncherWindow& w);

namespace {

int modeCount(const LauncherWindow& w) { return static_cast<int>(w.modeList.size()); }
bool validMode(const LauncherWindow& w, int row) { return row >= 0 && row < modeCount(w); }

bool newsThumbDragging(LauncherWindow& w) { return w.newsInput.thumbDragging && w.newsInput.thumbDragging(w); }

void endThumbDrags(LauncherWindow& w) {
  w.listThumbDrag = false;
  if (newsThumbDragging(w) && w.newsInput.endThumbDrag) w.newsInput.endThumbDrag(w);
}

void trackHover(LauncherWindow& w, int x, int y) {
  const ItemHit hit = hitTestWindow(w, x, y);
  if (hit.item != w.hotItem || hit.index != w.hotIndex) {
    w.hotItem = hit.item;
    w.hotIndex = hit.index;
    invalidate(w);
  }
  if (!w.leaveTracking) {
    TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE, w.window, 0};
    w.leaveTracking = TrackMouseEvent(&track) != FALSE;
  }
}

void scrollNewsBy(LauncherWindow& w, int delta) {
  if (w.newsInput.position && w.newsInput.scrollTo) w.newsInput.scrollTo(w, w.newsInput.position(w) + delta);
}

void closeNewsDetail(LauncherWindow& w) {
  if (w.newsInput.activate) w.newsInput.activate(w, WindowItem::Back, -1);
  w.newsDetail = false;
  w.focusItem = WindowItem::More;
  w.focusIndex = -1;
}

void closeDialog(LauncherWindow& w) {
  if (w.dialog.close) w.dialog.close(w);
  else w.dialogOpen = false;
}

// Toggling keeps the size where the new list allows: its entry for the mode noted before.
void toggleWindowMode(LauncherWindow& w) {
  int32_t index = w.settings.displayIndex, width = 0, height = 0;
  if (validMode(w, w.selectedMode)) {
    const ScreenMode& m = w.modeList[w.selectedMode];
    index = m.index;
    width = m.width;
    height = m.height;
  }
  w.windowed = !w.windowed;
  closeResolutionList(w);
  w.modeList = buildModeList(w.screenList, w.windowed);
  w.selectedMode = pickMode(w.modeList, index, width, height);
  w.listFirstVisible = 0;
  saveDisplayChoice(w);
}

void listKey(LauncherWindow& w, ListKey key) {
  const int highlighted = w.focusItem == WindowItem::ListRow && w.focusIndex >= 0 ? w.focusIndex : w.selectedMode;
  const int row = listKeyRow(key, highlighted, modeCount(w));
  if (row < 0) return;
  w.focusItem = WindowItem::ListRow;
  w.focusIndex = row;
  w.hotItem = WindowItem::None;
  scrollResolutionList(w, revealRow(row, w.listFirstVisible, layout::kListRowsVisible));
}

bool listKeyFor(UINT key, ListKey* out) {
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

void newsKey(LauncherWindow& w, UINT key) {
  if (!w.newsInput.position || !w.newsInput.scrollTo) return;
  if (w.newsDetail) {
    const int at = w.newsInput.position(w);
    const int last = w.newsInput.maxPosition ? w.newsInput.maxPosition(w) : at;
    const int to = key == VK_UP     ? at - 1
                   : key == VK_DOWN ? at + 1
                   : key == VK_PRIOR ? at - 8
                   : key == VK_NEXT  ? at + 8
                   : key == VK_HOME  ? 0
                   : key == VK_END   ? last
                                     : at;
    if (to != at) w.newsInput.scrollTo(w, to);
    return;
  }
  if (w.focusItem != WindowItem::NewsItem || (key != VK_UP && key != VK_DOWN) || !w.newsInput.itemCount) return;
  const int count = w.newsInput.itemCount(w);
  if (count <= 0) return;
  w.focusIndex = std::clamp(w.focusIndex + (key == VK_UP ? -1 : 1), 0, count - 1);
  const int first = w.newsInput.position(w);
  const int shown = revealRow(w.focusIndex, first, 4);
  if (shown != first) w.newsInput.scrollTo(w, shown);
  invalidate(w);
}

void dialogKey(LauncherWindow& w, UINT key) {
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  if (key == VK_TAB) {
    moveFocus(w, shift);
  } else if (key == VK_RETURN || key == VK_SPACE) {
    const int id = static_cast<int>(w.focusItem);
    if (id >= static_cast<int>(WindowItem::DialogClose) && id <= static_cast<int>(WindowItem::DialogApply)) {
      if (isItemActive(w, w.focusItem)) activateItem(w, w.focusItem, w.focusIndex);
    } else if (key == VK_RETURN && w.dialog.apply) {
      w.dialog.apply(w);
    }
  }
}

void showBox(LauncherWindow& w, const std::wstring& text, bool information) {
  MessageBoxW(w.window, text.c_str(), uiText(L"OrvaneFerrow"), MB_OK | (information ? MB_ICONINFORMATION : MB_ICONWARNING));
}

}  // namespace

void onMouseMove(LauncherWindow& w, int x, int y) {
  if (newsThumbDragging(w)) {
    if (w.newsInput.dragThumb) w.newsInput.dragThumb(w, y);
    return;
  }
  if (w.listThumbDrag) {
    scrollResolutionList(w, listFirstForThumb(modeCount(w), y, w.listThumbOffset));
    return;
  }
  trackHover(w, x, y);
}

void onMouseLeave(LauncherWindow& w) {
  w.leaveTracking = false;
  if (w.hotItem == WindowItem::None && w.hotIndex == -1) return;
  w.hotItem = WindowItem::None;
  w.hotIndex = -1;
  invalidate(w);
}

void onLeftButtonDown(LauncherWindow& w, int x, int y) {
  const ItemHit hit = hitTestWindow(w, x, y);
  const WindowItem item = hit.item;
  const bool ofList = item == WindowItem::ResolutionBox || item == WindowItem::ListRow || item == WindowItem::ListUp ||
                      item == WindowItem::ListDown || item == WindowItem::ListThumb ||
                      item == WindowItem::ListPageUp || item == WindowItem::ListPageDown;
  if (w.listOpen && !ofList) {
    closeResolutionList(w);  // the click only closes the list
    return;
  }
  SetFocus(w.window);
  w.focusItem = item;
  w.focusIndex = hit.index;
  switch (item) {
    case WindowItem::None:
      invalidate(w);
      if (!layout::kNewsPanel.contains(x, y)) {
        ReleaseCapture();  // any empty spot outside the news drags the window
        SendMessageW(w.window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
      }
      return;
    case WindowItem::ResolutionBox:
      if (w.listOpen) closeResolutionList(w);
      else openResolutionList(w);
      return;
    case WindowItem::ListThumb: {
      w.listThumbDrag = true;
      w.listThumbOffset = y - listGeometry(modeCount(w), w.listFirstVisible).thumb.top;
      SetCapture(w.window);
      invalidate(w);
      return;
    }
    case WindowItem::NewsThumb:
      if (w.newsInput.startThumbDrag) w.newsInput.startThumbDrag(w, y);
      SetCapture(w.window);
      invalidate(w);
      return;
    case WindowItem::NewsTrack:
      if (w.newsInput.pageAt) w.newsInput.pageAt(w, y);
      invalidate(w);
      return;
    case WindowItem::DialogBody: invalidate(w); return;
    case WindowItem::ListUp: scrollResolutionList(w, w.listFirstVisible - 1); break;
    case WindowItem::ListDown: scrollResolutionList(w, w.listFirstVisible + 1); break;
    case WindowItem::ListPageUp: scrollResolutionList(w, w.listFirstVisible - layout::kListRowsVisible); break;
    case WindowItem::ListPageDown: scrollResolutionList(w, w.listFirstVisible + layout::kListRowsVisible); break;
    default: break;
  }
  w.pressedItem = item;
  w.pressedIndex = hit.index;
  SetCapture(w.window);
  invalidate(w);
}

void onLeftButtonUp(LauncherWindow& w, int x, int y) {
  if (w.listThumbDrag || newsThumbDragging(w)) {
    endThumbDrags(w);
    ReleaseCapture();
    invalidate(w);
    return;
  }
  const ItemHit hit = hitTestWindow(w, x, y);
  const ItemHit pressed = {w.pressedItem, w.pressedIndex};
  w.pressedItem = WindowItem::None;
  w.pressedIndex = -1;
  if (GetCapture() == w.window) ReleaseCapture();
  invalidate(w);
  if (releaseActivates(pressed, hit)) activateItem(w, hit.item, hit.index);
}

void onMouseWheel(LauncherWindow& w, int delta, POINT screen) {
  if (w.dialogOpen) return;
  const int notches = wheelNotches(delta);
  if (notches == 0) return;
  if (w.listOpen) {
    scrollResolutionList(w, w.listFirstVisible - notches);
    return;
  }
  POINT at = screen;
  ScreenToClient(w.window, &at);
  if (!layout::kNewsPanel.contains(at.x, at.y)) return;
  scrollNewsBy(w, -notches * (w.newsDetail ? 3 : 1));
  trackHover(w, at.x, at.y);
}

void onCaptureChanged(LauncherWindow& w, HWND taker) {
  if (taker == w.window) return;
  w.pressedItem = WindowItem::None;
  w.pressedIndex = -1;
  endThumbDrags(w);
  invalidate(w);
}

void onKeyDown(LauncherWindow& w, UINT key) {
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  if (key == VK_ESCAPE) {  // never closes the window
    if (w.dialogOpen) closeDialog(w);
    else if (w.listOpen) closeResolutionList(w);
    else if (w.newsDetail) closeNewsDetail(w);
    invalidate(w);
    return;
  }
  if (w.dialogOpen) return dialogKey(w, key);
  ListKey move;
  if (w.listOpen) {
    if (key == VK_TAB) {
      closeResolutionList(w);
      moveFocus(w, shift);
    } else if (key == VK_RETURN || key == VK_SPACE) {
      chooseListRow(w, w.focusItem == WindowItem::ListRow && w.focusIndex >= 0 ? w.focusIndex : w.selectedMode);
    } else if (listKeyFor(key, &move)) {
      listKey(w, move);
    }
    invalidate(w);
    return;
  }
  if (key == VK_TAB) moveFocus(w, shift);
  else if (key == VK_RETURN || key == VK_SPACE) activateItem(w, w.focusItem, w.focusIndex);
  else if (key == VK_F5 && w.newsInput.rebuild) w.newsInput.rebuild(w);
  else if (listKeyFor(key, &move)) newsKey(w, key);
  invalidate(w);
}

void setItemCursor(LauncherWindow& w) {
  POINT at;
  GetCursorPos(&at);
  ScreenToClient(w.window, &at);
  const ItemHit hit = hitTestWindow(w, at.x, at.y);
  SetCursor(LoadCursorW(nullptr, isItemActive(w, hit.item) ? IDC_HAND : IDC_ARROW));
}

bool isItemActive(LauncherWindow& w, WindowItem item) {
  switch (item) {
    case WindowItem::None:
    case WindowItem::DialogBody: return false;
    case WindowItem::StartGame: return w.startEnabled;
    case WindowItem::DialogCard: {
      const UpdateProgress& p = w.shownProgress;
      const bool hd = p.resourcesReceived && p.resources.hdValid;
      return w.dialogVoiceTab ? hd && p.resources.voiceValid : hd;
    }
    case WindowItem::Dx11Box:
    case WindowItem::DialogApply: return w.dialog.isActive && w.dialog.isActive(w, item);
    default: return true;
  }
}

void activateItem(LauncherWindow& w, WindowItem item, int index) {
  switch (item) {
    case WindowItem::StartGame: startGame(w); break;
    case WindowItem::Minimize: ShowWindow(w.window, SW_MINIMIZE); break;
    case WindowItem::Close: PostMessageW(w.window, WM_CLOSE, 0, 0); break;
    case WindowItem::ResolutionBox:
      if (w.listOpen) closeResolutionList(w);
      else openResolutionList(w);
      break;
    case WindowItem::WindowMode: toggleWindowMode(w); break;
    case WindowItem::Website: openWebsite(w); break;
    case WindowItem::Language: showLanguageMenu(w); break;
    case WindowItem::ListRow: chooseListRow(w, index); break;
    case WindowItem::Back: closeNewsDetail(w); break;
    case WindowItem::NewsItem:
    case WindowItem::More:
      if (w.newsInput.activate) w.newsInput.activate(w, item, index);
      break;
    case WindowItem::GameResources:
      if (w.dialog.open) w.dialog.open(w);
      break;
    case WindowItem::DialogClose:
    case WindowItem::DialogCancel: closeDialog(w); break;
    case WindowItem::DialogTab:
    case WindowItem::DialogCard:
    case WindowItem::DialogCardRemove:
    case WindowItem::DialogApply:
    case WindowItem::Dx11Box:
      if (w.dialog.activate) w.dialog.activate(w, item, index);
      break;
    default: break;  // the scroll parts act on the press
  }
  invalidate(w);
}

void openResolutionList(LauncherWindow& w) {
  if (w.modeList.empty()) return;
  w.focusIndex = w.selectedMode;
  w.listOpen = true;
  w.focusItem = WindowItem::ListRow;
  w.listFirstVisible = 0;
  scrollResolutionList(w, w.selectedMode - 2);
  invalidate(w);
}

void closeResolutionList(LauncherWindow& w) {
  if (!w.listOpen) return;
  w.listOpen = false;
  w.listThumbDrag = false;
  if (w.focusItem == WindowItem::ListRow) {
    w.focusItem = WindowItem::ResolutionBox;
    w.focusIndex = -1;
  }
  invalidate(w);
}

void scrollResolutionList(LauncherWindow& w, int row) {
  const int first = clampListFirst(row, modeCount(w));
  if (first == w.listFirstVisible) return;
  w.listFirstVisible = first;
  invalidate(w);
}

void chooseListRow(LauncherWindow& w, int row) {
  if (!validMode(w, row)) return;
  w.selectedMode = row;
  saveDisplayChoice(w);
  closeResolutionList(w);
}

void saveDisplayChoice(LauncherWindow& w) {
  saveDisplayChoice(w.modeList, w.selectedMode, w.windowed);  // nothing in the preview
  if (!previewMode && validMode(w, w.selectedMode)) {
    w.settings.displayIndex = w.modeList[w.selectedMode].index;
    w.settings.windowed = w.windowed ? 1 : 0;
  }
}

void openWebsite(LauncherWindow& w) {
  std::wstring address = w.newsInput.websiteUrl ? w.newsInput.websiteUrl(w) : std::wstring();
  if (address.empty()) address = utf8ToWide(KV_WEBSITE_URL);
  if (previewMode) {
    logPrintf("preview: site link clicked (%s not opened)", wideToUtf8(address).c_str());
    return;
  }
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(w.window, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) logPrintf("cannot open %s (ShellExecute %d)", wideToUtf8(address).c_str(), static_cast<int>(result));
}

void startGame(LauncherWindow& w) {
  if (!w.startEnabled || !validMode(w, w.selectedMode)) return;
  const ScreenMode mode = w.modeList[w.selectedMode];
  const std::wstring locale = w.settings.locale;
  const GameStartOutcome out =
      runGameStart([&] { return applyLanguageToGameIni(locale); }, mode.index, w.windowed);
  if (out.started) {
    DestroyWindow(w.window);  // the launcher ends; the game runs on its own
    return;
  }
  if (!out.text) return;
  std::wstring text = uiText(out.text);
  if (text.find(L"%lu") != std::wstring::npos) text = formatWide(text.c_str(), static_cast<unsigned long>(out.errorCode));
  text += out.detail;
  if (out.textAfter) text += uiText(out.textAfter);
  showBox(w, text, out.information);
}
