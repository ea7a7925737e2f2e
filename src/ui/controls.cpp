/*
 * Draws the main window's controls into w.backBuffer from the state in LauncherWindow, and answers
 * which item the mouse hits and which one Tab reaches next. The lit and pressed looks follow from
 * hotItem, pressedItem and focusItem, read afresh at each paint. hitTestWindow and moveFocus copy
 * the window's state into a context and leave the decision to hitTest and nextFocus. Both take
 * retryShown and downloadUnderWay from the same functions, so a change to either reaches the mouse
 * and the keyboard alike.
 */
#include "ui/controls.h"

#include "base/process.h"
#include "base/wintext.h"
#include "ui/download_controls.h"
#include "ui/draw.h"
#include "ui/resolution_list.h"
#include "ui/resources_dialog.h"
#include "ui/ui_text.h"
#include "ui/window_news.h"

namespace {

const COLORREF kBoxFill = RGB(19, 22, 28);
const COLORREF kLitBorder = RGB(249, 218, 177);
const COLORREF kBorder = RGB(190, 157, 114);
const COLORREF kText = RGB(247, 234, 210);
const COLORREF kArrow = RGB(241, 214, 166);

std::wstring modeText(const ScreenMode& m) { return formatWide(L"%d x %d", m.width, m.height); }

void paintResolutionBox(LauncherWindow& w) {
  HDC dc = w.backBuffer.dc();
  // Tests focusItem itself rather than itemFocused, so the border stays lit while another window
  // has the keyboard focus; an open list lights it too.
  const bool lit = w.list.open || itemHot(w, WindowItem::ResolutionBox) || w.focusItem == WindowItem::ResolutionBox;
  roundRect(dc, rectOf(layout::kResolutionBox), 8, lit ? kLitBorder : kBorder, &kBoxFill);
  if (const ScreenMode* chosen = chosenMode(w))
    drawText(dc, w.font(Font18), modeText(*chosen), rectOf(layout::kResolutionText), kText,
             DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  const auto at = [](layout::Point p) { return POINT{p.x, p.y}; };
  triangle(dc, at(layout::kResolutionArrow[0]), at(layout::kResolutionArrow[1]), at(layout::kResolutionArrow[2]),
           kArrow);
}

void paintWindowModeBox(LauncherWindow& w) {
  HDC dc = w.backBuffer.dc();
  const bool lit = itemHot(w, WindowItem::WindowMode) || w.focusItem == WindowItem::WindowMode;
  roundRect(dc, rectOf(layout::kWindowModeBox), 4, lit ? RGB(255, 201, 192) : RGB(201, 163, 117), &kBoxFill);
  if (w.windowed) drawTick(dc, w.font(Font18Bold), rectOf(layout::kWindowModeBox), RGB(251, 191, 197));
}

void paintRings(LauncherWindow& w) {
  HDC dc = w.backBuffer.dc();
  auto lit = [&](WindowItem item) { return itemHot(w, item) || itemFocused(w, item); };
  if (lit(WindowItem::Minimize)) roundRect(dc, rectOf(layout::kMinimize), 5, RGB(255, 221, 173), nullptr);
  if (lit(WindowItem::Close)) roundRect(dc, rectOf(layout::kClose), 5, RGB(255, 168, 179), nullptr);
  if (lit(WindowItem::Website)) fillBox(dc, rectOf(layout::kWebsiteUnderline), RGB(244, 171, 189));
}

// The row drawn highlighted: the hot row, else the focused row while the list has the
// focus, else the selected entry.
int highlightedRow(const LauncherWindow& w) {
  if (w.hotItem == WindowItem::ListRow && w.hotIndex >= 0) return w.hotIndex;
  // Focus can rest on the list without a row, with an index below 0; the selected entry stands in
  // then.
  if (w.focusItem == WindowItem::ListRow) return w.focusIndex >= 0 ? w.focusIndex : w.list.selected;
  return w.list.selected;
}

void paintArrow(LauncherWindow& w, const Box& b, WindowItem item, bool up) {
  HDC dc = w.backBuffer.dc();
  // A pressed arrow stays lit when the pointer slides off it.
  const bool lit = w.hotItem == item || w.pressedItem == item;
  fillBox(dc, rectOf(b), lit ? RGB(110, 79, 67) : RGB(59, 49, 47));
  const COLORREF colour = RGB(236, 210, 164);
  const wchar_t glyph = up ? L'\u25B4' : L'\u25BE';
  if (fontHasGlyph(dc, w.font(Font16), glyph)) {
    drawText(dc, w.font(Font16), std::wstring(1, glyph), rectOf(b), colour, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    return;
  }
  const int cx = (b.left + b.right) / 2, cy = (b.top + b.bottom) / 2;  // the face lacks it: a drawn one
  if (up) triangle(dc, {cx - 3, cy + 2}, {cx + 4, cy + 2}, {cx, cy - 2}, colour);
  else triangle(dc, {cx - 3, cy - 1}, {cx + 4, cy - 1}, {cx, cy + 3}, colour);
}

}  // namespace

// A negative index accepts the item whatever its index. GetFocus knows only this thread's focus,
// so the result is false while another program is in front.
bool itemFocused(const LauncherWindow& w, WindowItem item, int index) {
  return GetFocus() == w.window && w.focusItem == item && (index < 0 || w.focusIndex == index);
}

bool itemHot(const LauncherWindow& w, WindowItem item, int index) {
  return w.hotItem == item && (index < 0 || w.hotIndex == index);
}

void paintControls(LauncherWindow& w) {
  paintResolutionBox(w);
  paintWindowModeBox(w);
  paintRings(w);
}

void paintResolutionList(LauncherWindow& w) {
  if (!w.list.open) return;
  HDC dc = w.backBuffer.dc();
  const int n = static_cast<int>(w.list.modes.size());
  const ListGeometry g = listGeometry(n, w.list.firstVisible);
  const int lit = highlightedRow(w);
  for (int r = 0; r < g.visibleRows; ++r) {
    // Rows are counted from the top of the view: with firstVisible = 3 the row r = 2 shows entry
    // 5. A row past the last entry gets its background and no text.
    const int entry = w.list.firstVisible + r;
    const RECT row = {g.list.left, g.list.top + r * layout::kListRowHeight, g.rowRight,
                      g.list.top + (r + 1) * layout::kListRowHeight};
    fillBox(dc, row, entry == lit ? RGB(92, 54, 61) : RGB(22, 24, 30));
    if (entry < n)
      drawText(dc, w.font(Font18), modeText(w.list.modes[entry]), {row.left + 12, row.top, row.right, row.bottom},
               kText, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  }
  if (g.hasBar) {
    fillBox(dc, rectOf(g.track), RGB(41, 34, 34));
    const COLORREF thumbFill = RGB(189, 148, 108);
    roundRect(dc, rectOf(g.thumb), 6, RGB(228, 198, 146), &thumbFill);
    paintArrow(w, g.up, WindowItem::ListUp, true);
    paintArrow(w, g.down, WindowItem::ListDown, false);
  }
  // Comes last because its top edge lies on the first row, which would otherwise paint over it.
  frameBox(dc, {g.list.left - 1, g.list.top, g.list.right + 1, g.list.bottom + 1}, kBorder);
}

void drawButton(LauncherWindow& w, RECT r, const std::wstring& text, bool primary, bool enabled, WindowItem item) {
  const bool hot = enabled && (w.hotItem == item || itemFocused(w, item));
  // The pressed look needs the pointer on the button as well, so it ends when the pointer slides
  // off; a disabled button gets neither this look nor the hot one.
  const bool pressed = enabled && w.hotItem == item && w.pressedItem == item;
  COLORREF fill, border, ink;
  // A first choice only: an enabled primary button switches to bold, then the loop below measures
  // again before each smaller font and changes nothing once the text fits. In a face 80 wide the
  // limit is 74. Font14 is kept even if the text is still wider.
  HFONT font = w.font(Font18);
  if (!primary) {
    fill = pressed ? RGB(48, 44, 48) : hot ? RGB(78, 70, 74) : RGB(60, 54, 58);
    border = hot ? kLitBorder : RGB(120, 110, 110);
    ink = RGB(245, 234, 202);
  } else if (!enabled) {
    fill = RGB(70, 60, 64);
    border = RGB(120, 110, 110);
    ink = RGB(150, 140, 135);
  } else {
    fill = pressed ? RGB(140, 26, 46) : hot ? RGB(204, 52, 78) : RGB(176, 36, 58);
    border = hot ? kLitBorder : RGB(214, 178, 112);
    ink = RGB(255, 240, 230);
    font = w.font(Font18Bold);
  }
  roundRect(w.backBuffer.dc(), r, 6, border, &fill);
  // A caption wider than its face takes a smaller one ("Retry now" in the share's place).
  for (FontSlot smaller : {Font15Bold, Font14})
    if (textWidth(w.backBuffer.dc(), font, text) > r.right - r.left - 6) font = w.font(smaller);
  drawText(w.backBuffer.dc(), font, text, r, ink, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

bool retryNowShown(const LauncherWindow& w) {
  // Needs a worker, which the second test in retryShown rules out, so the two reasons for showing
  // the button never overlap.
  return !previewMode && w.workerThread && retryCounting(w.shownProgress, GetTickCount());
}

bool retryShown(const LauncherWindow& w) {
  if (retryNowShown(w)) return true;
  return !previewMode && w.startEnabled && !w.workerThread && !w.settings.localTest &&
         isFailure(w.shownProgress.statusCode);
}

void paintRetry(LauncherWindow& w) {
  // retryShown stays true under an open dialog; only the drawing is held back here, and hitTest is
  // told of the dialog separately.
  if (retryShown(w) && !w.dialog.open)
    drawButton(w, rectOf(layout::kRetryButton), uiText(retryNowShown(w) ? L"立即重试" : L"重试"), true, true,
               WindowItem::Retry);
}

ItemHit hitTestWindow(LauncherWindow& w, int x, int y) {
  HitContext c;
  c.dialogOpen = w.dialog.open;
  // Captures w by reference, which is enough because hitTest runs before this function returns.
  c.dialogHit = [&](int px, int py) { return dialogHitTest(w, px, py); };
  c.listOpen = w.list.open;
  c.listCount = static_cast<int>(w.list.modes.size());
  c.listFirst = w.list.firstVisible;
  c.newsDetail = w.news.detail;
  c.newsHit = [&](int px, int py) { return newsHit(w, px, py); };
  c.retryShown = retryShown(w);
  c.pauseShown = downloadUnderWay(w);
  return hitTest(c, x, y);
}

void moveFocus(LauncherWindow& w, bool backwards) {
  FocusContext c;
  c.dialogOpen = w.dialog.open;
  // Asked for only while the dialog is open; otherwise the order stays empty.
  if (w.dialog.open) c.dialogOrder = dialogFocusOrder(w);
  c.newsDetail = w.news.detail;
  c.visibleNews = visibleNewsItems(w);
  c.startEnabled = w.startEnabled;
  // Must match what hitTestWindow passes, or Tab would stop at a button the mouse cannot reach.
  c.retryShown = retryShown(w);
  c.pauseShown = downloadUnderWay(w);
  const ItemHit next = nextFocus(focusOrder(c), {w.focusItem, w.focusIndex}, backwards);
  w.focusItem = next.item;
  w.focusIndex = next.index;
  invalidate(w);
}
