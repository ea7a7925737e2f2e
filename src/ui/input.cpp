/*
 * Turns mouse and key events into the hot, pressed and focused item, and those into actions
 * through activateItem, which mouse releases and keys share. A press records its item and captures
 * the mouse; the release tests the spot again and acts only if releaseActivates accepts the pair,
 * while scroll parts and thumbs act on the press. Keys go to an open dialog first, then to an open
 * list, then to the window. Positions are compared in layout coordinates, so the wheel and cursor
 * handlers convert theirs first.
 */
#include "ui/input.h"

#include <shellapi.h>
#include <windowsx.h>

#include "base/log.h"
#include "base/process.h"
#include "base/wintext.h"
#include "ini/graphics_ini.h"
#include "kv_config.h"
#include "launch/display_modes.h"
#include "launch/game_start.h"
#include "ui/controls.h"
#include "ui/download_controls.h"
#include "ui/resolution_list.h"
#include "ui/resources_dialog.h"
#include "ui/ui_text.h"
#include "ui/window_news.h"

void showLanguageMenu(LauncherWindow& w);

namespace {

void endThumbDrags(LauncherWindow& w) {
  w.list.thumbDrag = false;
  w.news.thumbDrag = false;
}

// Repaints only when the item or its index changes, as moves come in a stream. TrackMouseEvent
// reports a single leave, so it is armed again after onMouseLeave clears leaveTracking; if arming
// fails, the next move tries again.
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

// Enter or Space presses the focused dialog item if it is active. With the focus outside the
// dialog's items Enter applies the dialog and Space does nothing. The range test relies on
// DialogClose to DialogApply standing together in WindowItem.
void dialogKey(LauncherWindow& w, UINT key) {
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  if (key == VK_TAB) {
    moveFocus(w, shift);
  } else if (key == VK_RETURN || key == VK_SPACE) {
    const int id = static_cast<int>(w.focusItem);
    if (id >= static_cast<int>(WindowItem::DialogClose) && id <= static_cast<int>(WindowItem::DialogApply)) {
      if (isItemActive(w, w.focusItem)) activateItem(w, w.focusItem, w.focusIndex);
    } else if (key == VK_RETURN) {
      applyResourcesDialog(w);
    }
  }
}

void showBox(LauncherWindow& w, const std::wstring& text, bool information) {
  MessageBoxW(w.window, text.c_str(), uiText(L"OrvaneFerrow"), MB_OK | (information ? MB_ICONINFORMATION : MB_ICONWARNING));
}

}  // namespace

// A thumb being dragged takes the whole move, so nothing lights up under the pointer meanwhile.
void onMouseMove(LauncherWindow& w, int x, int y) {
  if (w.news.thumbDrag) {
    dragNewsThumbTo(w, y);
    return;
  }
  if (w.list.thumbDrag) {
    scrollResolutionList(w, listFirstForThumb(listEntryCount(w), y, w.list.thumbOffset));
    return;
  }
  trackHover(w, x, y);
}

void onMouseLeave(LauncherWindow& w) {
  // Cleared before the early return, or leaving with nothing hot would keep the next move from
  // arming the tracking.
  w.leaveTracking = false;
  if (w.hotItem == WindowItem::None && w.hotIndex == -1) return;
  w.hotItem = WindowItem::None;
  w.hotIndex = -1;
  invalidate(w);
}

void onLeftButtonDown(LauncherWindow& w, int x, int y) {
  const ItemHit hit = hitTestWindow(w, x, y);
  const WindowItem item = hit.item;
  // The box counts as part of the list, so a press on it while the list is open goes on to the
  // switch, which closes the list with the focus on the box.
  const bool ofList = item == WindowItem::ResolutionBox || item == WindowItem::ListRow || item == WindowItem::ListUp ||
                      item == WindowItem::ListDown || item == WindowItem::ListThumb ||
                      item == WindowItem::ListPageUp || item == WindowItem::ListPageDown;
  if (w.list.open && !ofList) {
    closeResolutionList(w);  // the click only closes the list
    return;
  }
  SetFocus(w.window);
  w.keyboardFocus = false;
  w.focusItem = item;
  w.focusIndex = hit.index;
  switch (item) {
    case WindowItem::None:
      invalidate(w);
      if (!layout::kNewsPanel.contains(x, y)) {
        // The system's own move loop takes over from here and needs the capture free; SendMessageW
        // returns when the drag ends.
        ReleaseCapture();  // any empty spot outside the news drags the window
        SendMessageW(w.window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
      }
      return;
    case WindowItem::ResolutionBox:
      if (w.list.open) closeResolutionList(w);
      else openResolutionList(w);
      return;
    case WindowItem::ListThumb: {
      w.list.thumbDrag = true;
      // Where in the thumb it was gripped: a thumb with its top at 40 pressed at 47 stores 7,
      // which onMouseMove hands to listFirstForThumb so that the thumb does not jump to the
      // pointer.
      w.list.thumbOffset = y - listGeometry(listEntryCount(w), w.list.firstVisible).thumb.top;
      SetCapture(w.window);
      invalidate(w);
      return;
    }
    case WindowItem::NewsThumb:
      pressNewsThumb(w, y);
      SetCapture(w.window);
      invalidate(w);
      return;
    case WindowItem::NewsTrack:
      pressNewsTrack(w, y);
      invalidate(w);
      return;
    case WindowItem::DialogBody: invalidate(w); return;
    // These four scroll at once and still go on to be recorded as pressed; their release finds no
    // case in activateItem.
    case WindowItem::ListUp: scrollResolutionList(w, w.list.firstVisible - 1); break;
    case WindowItem::ListDown: scrollResolutionList(w, w.list.firstVisible + 1); break;
    case WindowItem::ListPageUp: scrollResolutionList(w, w.list.firstVisible - layout::kListRowsVisible); break;
    case WindowItem::ListPageDown: scrollResolutionList(w, w.list.firstVisible + layout::kListRowsVisible); break;
    default: break;
  }
  w.pressedItem = item;
  w.pressedIndex = hit.index;
  // With the capture the release arrives even when the pointer has left the window.
  SetCapture(w.window);
  invalidate(w);
}

void onLeftButtonUp(LauncherWindow& w, int x, int y) {
  // The end of a drag activates nothing, whatever lies under the pointer.
  if (w.list.thumbDrag || w.news.thumbDrag) {
    endThumbDrags(w);
    ReleaseCapture();
    invalidate(w);
    return;
  }
  const ItemHit hit = hitTestWindow(w, x, y);
  // Copied and cleared first: ReleaseCapture sends WM_CAPTURECHANGED before it returns, and
  // onCaptureChanged forgets the pressed item.
  const ItemHit pressed = {w.pressedItem, w.pressedIndex};
  w.pressedItem = WindowItem::None;
  w.pressedIndex = -1;
  if (GetCapture() == w.window) ReleaseCapture();
  invalidate(w);
  // Comes last because an action may open a menu or a message box, whose own loop handles further
  // messages; the press is settled by then.
  if (releaseActivates(pressed, hit)) activateItem(w, hit.item, hit.index);
}

void onMouseWheel(LauncherWindow& w, int delta, POINT screen) {
  if (w.dialog.open) return;
  const int notches = wheelNotches(delta);
  if (notches == 0) return;
  if (w.list.open) {
    // A turn away from the user is positive and scrolls up: from first row 5, two notches ask for
    // row 3.
    scrollResolutionList(w, w.list.firstVisible - notches);
    return;
  }
  POINT at = screen;
  ScreenToClient(w.window, &at);
  at = toLayout(w, at);
  if (!layout::kNewsPanel.contains(at.x, at.y)) return;
  // One notch moves three steps in an opened news item and one in the list.
  scrollWindowNews(w, -notches * (w.news.detail ? 3 : 1));
  // The content has moved under a pointer that stands still, so the hot item is looked up again.
  trackHover(w, at.x, at.y);
}

// Losing the capture to another window, or to none, drops the press and any drag. The window
// taking it from itself is no loss, and must not wipe a press just made.
void onCaptureChanged(LauncherWindow& w, HWND taker) {
  if (taker == w.window) return;
  w.pressedItem = WindowItem::None;
  w.pressedIndex = -1;
  endThumbDrags(w);
  invalidate(w);
}

void onKeyDown(LauncherWindow& w, UINT key) {
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  // A modifier key alone does not count as keyboard use.
  if (key != VK_SHIFT && key != VK_CONTROL && key != VK_MENU) w.keyboardFocus = true;
  // Closes one layer per press: the dialog, else the list, else the opened news item.
  if (key == VK_ESCAPE) {  // never closes the window
    if (w.dialog.open) closeResourcesDialog(w);
    else if (w.list.open) closeResolutionList(w);
    else if (w.news.detail) closeWindowNewsDetail(w);
    invalidate(w);
    return;
  }
  if (w.dialog.open) return dialogKey(w, key);
  // Only receives navigationKey's result for the test below; newsKey gets the key itself.
  ListKey move;
  if (w.list.open) {
    if (key == VK_TAB) {
      closeResolutionList(w);
      moveFocus(w, shift);
    } else if (key == VK_RETURN || key == VK_SPACE) {
      chooseListRow(w, keyboardRow(w));
    } else {
      resolutionListKey(w, key);
    }
    invalidate(w);
    return;
  }
  if (key == VK_TAB) moveFocus(w, shift);
  else if (key == VK_RETURN || key == VK_SPACE) activateItem(w, w.focusItem, w.focusIndex);
  else if (key == VK_F5) rebuildWindowNews(w);
  else if (navigationKey(key, &move)) newsKey(w, key);
  invalidate(w);
}

void setItemCursor(LauncherWindow& w) {
  POINT at;
  GetCursorPos(&at);
  ScreenToClient(w.window, &at);
  at = toLayout(w, at);
  const ItemHit hit = hitTestWindow(w, at.x, at.y);
  SetCursor(LoadCursorW(nullptr, isItemActive(w, hit.item) ? IDC_HAND : IDC_ARROW));
}

// Decides the hand cursor and the keys in the dialog. activateItem does not ask it for every item,
// so startGame and the Repair case check their state again.
bool isItemActive(LauncherWindow& w, WindowItem item) {
  switch (item) {
    case WindowItem::None:
    case WindowItem::DialogBody: return false;
    case WindowItem::StartGame: return w.startEnabled;
    case WindowItem::Repair: return repairAvailable(w);
    case WindowItem::Pause: return downloadUnderWay(w);
    case WindowItem::SpeedLimit: return !previewMode;
    // Inactive until the resources report has arrived. The voice tab needs valid voice data on top
    // of valid HD data.
    case WindowItem::DialogCard: {
      const UpdateProgress& p = w.shownProgress;
      const bool hd = p.resourcesReceived && p.resources.hdValid;
      return w.dialog.voiceTab ? hd && p.resources.voiceValid : hd;
    }
    case WindowItem::Dx11Box:
    case WindowItem::DialogApply: return dialogItemActive(w, item);
    default: return true;
  }
}

void activateItem(LauncherWindow& w, WindowItem item, int index) {
  switch (item) {
    case WindowItem::StartGame: startGame(w); break;
    case WindowItem::Retry:
      if (retryNowShown(w)) {
        retryWithoutWaiting(w);
        break;
      }
      logPrintf("retry pressed: the update runs again");
      retryUpdate(w);
      break;
    case WindowItem::Minimize: ShowWindow(w.window, SW_MINIMIZE); break;
    case WindowItem::Close:
      // Posted, not sent, so that this handler finishes before the window handles the close.
      if (confirmClose(w)) PostMessageW(w.window, WM_CLOSE, 0, 0);
      break;
    case WindowItem::Pause: togglePause(w); break;
    case WindowItem::SpeedLimit: showSpeedLimitMenu(w); break;
    case WindowItem::ResolutionBox:
      if (w.list.open) closeResolutionList(w);
      else openResolutionList(w);
      break;
    case WindowItem::WindowMode: toggleWindowMode(w); break;
    case WindowItem::Website: openWebsite(w); break;
    case WindowItem::Language: showLanguageMenu(w); break;
    case WindowItem::Repair:
      if (repairAvailable(w)) startRepair(w);
      break;
    case WindowItem::ListRow: chooseListRow(w, index); break;
    case WindowItem::Back: closeWindowNewsDetail(w); break;
    case WindowItem::NewsItem:
    case WindowItem::More: activateNews(w, item, index); break;
    case WindowItem::GameResources: openResourcesDialog(w); break;
    case WindowItem::DialogClose:
    case WindowItem::DialogCancel: closeResourcesDialog(w); break;
    case WindowItem::DialogTab:
    case WindowItem::DialogCard:
    case WindowItem::DialogCardRemove:
    case WindowItem::DialogApply:
    case WindowItem::Dx11Box: activateDialogItem(w, item, index); break;
    default: break;  // the scroll parts act on the press
  }
  invalidate(w);
}

void openWebsite(LauncherWindow& w) {
  // The address that came with the web news goes before the built-in one.
  std::wstring address = webNewsList(w).websiteUrl;
  if (address.empty()) address = utf8ToWide(KV_WEBSITE_URL);
  if (previewMode) {
    logPrintf("preview: site link clicked (%s not opened)", wideToUtf8(address).c_str());
    return;
  }
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(w.window, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success by a value above 32.
  if (result <= 32) logPrintf("cannot open %s (ShellExecute %d)", wideToUtf8(address).c_str(), static_cast<int>(result));
}

// Does nothing unless starting is enabled and a resolution is chosen. After a failed run an
// unfinished first install is refused on every try, as the flag stays set; an installed game asks
// once and may then start.
void startGame(LauncherWindow& w) {
  const ScreenMode* chosen = chosenMode(w);
  if (!w.startEnabled || !chosen) return;
  if (w.runs.warnOutOfDate && !previewMode && !w.runs.gameInstalled) {
    // A half-installed client must not start: the run goes again if the player wants.
    logPrintf("start refused: the first install has not finished");
    if (MessageBoxW(w.window, uiText(L"游戏还没有安装完成，暂时不能进入。\n要现在重试更新吗？"), uiText(L"OrvaneFerrow"),
                    MB_RETRYCANCEL | MB_ICONWARNING) == IDRETRY)
      activateItem(w, WindowItem::Retry, -1);
    return;
  }
  if (w.runs.warnOutOfDate && !previewMode) {
    // Cleared before the question, so even after a No the next press starts the game without
    // asking.
    w.runs.warnOutOfDate = false;  // asked once per failed run
    if (MessageBoxW(w.window, uiText(L"更新没有完成，游戏可能不是最新版本。\n仍要进入游戏吗？"), uiText(L"OrvaneFerrow"),
                    MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES) {
      logPrintf("start after a failed update: the player chose to wait");
      return;
    }
    logPrintf("start after a failed update: the player chose to play anyway");
  }
  const ScreenMode mode = *chosen;
  const std::wstring locale = w.settings.locale;
  const GameStartOutcome out =
      runGameStart([&] { return applyLanguageToGameIni(locale); }, mode.index, w.windowed);
  if (out.started) {
    // Destroys the window directly, without WM_CLOSE or the question confirmClose asks.
    DestroyWindow(w.window);  // the launcher ends; the game runs on its own
    return;
  }
  // A failed start without a text ends silently and leaves the launcher open.
  if (!out.text) return;
  std::wstring text = uiText(out.text);
  // The error code goes in before the detail is added, so a percent sign in the detail is not read
  // as a format.
  if (text.find(L"%lu") != std::wstring::npos) text = formatWide(text.c_str(), static_cast<unsigned long>(out.errorCode));
  text += out.detail;
  if (out.textAfter) text += uiText(out.textAfter);
  showBox(w, text, out.information);
}
