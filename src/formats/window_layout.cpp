/*
 * Computes the window's geometry in 96 DPI units and answers input questions from it: which item a
 * point hits, where Tab goes next, which list row a key or a dragged thumb leads to. Nothing is
 * kept between calls; state such as the open list or dialog comes in through the arguments.
 * listGeometry serves both the hit test and the thumb drag, so the two work on the same boxes.
 */
#include "formats/window_layout.h"

#include <algorithm>
#include <cmath>

using namespace layout;

int progressFillWidth(uint64_t done, uint64_t total, bool complete) {
  // Multiplying as double keeps a large byte count from overflowing 64 bits; 1 of 3 gives 99.33,
  // so 99 pixels.
  double width = total ? std::trunc(static_cast<double>(done) * kProgressSpan / static_cast<double>(total)) : 0.0;
  if (complete) width = kProgressSpan;
  if (width <= 0) return 0;
  return static_cast<int>(std::min<double>(width, kProgressSpan));
}

namespace {
// Floor division for either sign (pointer positions left of or above the window are negative).
int floorDiv(int64_t a, int64_t b) { return static_cast<int>(a >= 0 ? a / b : -((-a + b - 1) / b)); }
}  // namespace

int toDevice(int logical, int dpi) { return -floorDiv(-static_cast<int64_t>(logical) * dpi, 96); }

int toLogical(int device, int dpi) { return floorDiv(static_cast<int64_t>(device) * 96, dpi); }

// Each edge is scaled by itself, so boxes that share an edge still share it afterwards, though
// equal widths may come out a pixel apart.
Box toDevice(const Box& b, int dpi) {
  return {toDevice(b.left, dpi), toDevice(b.top, dpi), toDevice(b.right, dpi), toDevice(b.bottom, dpi)};
}

// 480 is the most the system offers (500%); more would ask a back buffer the 32-bit process
// may not get.
int usableDpi(int dpi) { return dpi >= 48 && dpi <= 480 ? dpi : 96; }

Box dialogTabBox(int tab, bool english) {
  const int top = (english ? 288 : 256) + 44 * tab;
  return {212, top, 378, top + 36};
}

// Cells fill row by row with 16 pixels between cards: cell 3 is the right card of the second row,
// at 679, 352.
Box dialogCardBox(int cell) {
  const int left = 410 + 269 * (cell % 2), top = 236 + 116 * (cell / 2);
  return {left, top, left + 253, top + 100};
}

Box dialogBinBox(const Box& card) { return {card.left + 215, card.top + 64, card.left + 245, card.top + 94}; }

// Right and bottom are exclusive, so the last line of pixels starts at h - 1 - i: with inset 0 the
// bottom line covers row 767 alone.
std::array<Box, 4> frameLines(int inset) {
  const int i = inset, w = kWindowWidth, h = kWindowHeight;
  return {{{i, i, w - i, i + 1}, {i, h - 1 - i, w - i, h - i}, {i, i, i + 1, h - i}, {w - 1 - i, i, w - i, h - i}}};
}

DialogCardParts dialogCardParts(const Box& card) {
  const int l = card.left, t = card.top, r = card.right, b = card.bottom;
  DialogCardParts p;
  p.corner[0] = {l + 1, t + 1};
  p.corner[1] = {l + 28, t + 1};
  p.corner[2] = {l + 1, t + 28};
  p.tick[0] = {l + 4, t + 9};
  p.tick[1] = {l + 8, t + 14};
  p.tick[2] = {l + 16, t + 4};
  p.emptyBox = {l + 6, t + 6, l + 22, t + 22};
  p.title = {l + 32, t + 9, r - 8, t + 33};
  p.badge = {l + 32, t + 12, r - 8, t + 33};
  p.description = {l + 32, t + 38, r - 8, t + 60};
  // The bin starts 38 pixels from the card's right edge, so stopping 44 short leaves 6 between
  // them.
  p.sizeLine = {l + 32, t + 64, r - kCardLabelRightInset, b - 8};
  return p;
}

// The offsets fit the 30 x 30 box of dialogBinBox. The body's last point repeats its first to
// close the outline.
BinGlyph binGlyph(const Box& bin) {
  const int x = bin.left, y = bin.top;
  return {{{x + 6, y + 9}, {x + 24, y + 9}},
          {{x + 12, y + 9}, {x + 12, y + 6}, {x + 18, y + 6}, {x + 18, y + 9}},
          {{x + 9, y + 12}, {x + 10, y + 25}, {x + 20, y + 25}, {x + 21, y + 12}, {x + 9, y + 12}},
          {{{x + 13, y + 15}, {x + 13, y + 22}}, {{x + 17, y + 15}, {x + 17, y + 22}}}};
}

Dx11BoxParts dx11BoxParts() {
  const Box& d = kDx11Box;
  Dx11BoxParts p;
  p.tickBox = {d.left + 11, d.top + 11, d.left + 29, d.top + 29};
  p.tick[0] = {d.left + 15, d.top + 20};
  p.tick[1] = {d.left + 18, d.top + 24};
  p.tick[2] = {d.left + 25, d.top + 15};
  p.caption = {d.left + 38, d.top, d.right - 8, d.bottom};
  return p;
}

int maxListFirst(int count) { return std::max(0, count - kListRowsVisible); }

int clampListFirst(int row, int count) { return std::clamp(row, 0, maxListFirst(count)); }

ListGeometry listGeometry(int count, int first) {
  ListGeometry g;
  g.visibleRows = std::min(std::max(count, 0), kListRowsVisible);
  // The bottom edge is fixed and the list grows upward: 3 entries start at 590, 5 or more at 536.
  const int top = kListBottom - kListRowHeight * g.visibleRows;
  g.list = {kResolutionBox.left, top, kResolutionBox.right, kListBottom};
  g.hasBar = count > kListRowsVisible;
  g.rowRight = g.hasBar ? kResolutionBox.right - kListBarWidth : kResolutionBox.right;
  // Without a bar its boxes stay empty and contain no point.
  if (!g.hasBar) return g;
  const int barLeft = g.rowRight, barRight = kResolutionBox.right;
  g.up = {barLeft, top, barRight, top + kListBarWidth};
  g.down = {barLeft, kListBottom - kListBarWidth, barRight, kListBottom};
  g.track = {barLeft, top + kListBarWidth, barRight, kListBottom - kListBarWidth};
  const int trackHeight = g.track.bottom - g.track.top;
  // With 8 entries the track is 109 high and the thumb 5 * 109 / 8 = 68. The floor of 10 keeps it
  // grippable in long lists.
  const int thumbHeight = std::max(10, kListRowsVisible * trackHeight / count);
  // A bar means more than 5 entries, so the divisor is at least 1. First row 1 of 8 entries puts
  // the thumb at 549 + 41 * 1 / 3 = 562.
  const int thumbTop = g.track.top + (trackHeight - thumbHeight) * clampListFirst(first, count) / maxListFirst(count);
  g.thumb = {barLeft, thumbTop, barRight, thumbTop + thumbHeight};
  return g;
}

// Inverts the thumb placement of listGeometry. Passing 0 as the first row is enough, since the
// thumb's height depends on the count alone.
int listFirstForThumb(int count, int pointerY, int gripOffset) {
  const ListGeometry g = listGeometry(count, 0);
  if (!g.hasBar) return 0;
  const int freeRange = (g.track.bottom - g.track.top) - (g.thumb.bottom - g.thumb.top);
  if (freeRange <= 0) return 0;
  const double at = static_cast<double>(pointerY - gripOffset - g.track.top) * maxListFirst(count) / freeRange;
  // Rounding makes up for the truncated thumb position: a thumb top at 562 with 8 entries gives 13
  // * 3 / 41 = 0.95, which must return to row 1, not 0.
  return clampListFirst(static_cast<int>(std::lround(at)), count);
}

namespace {

ItemHit listHit(const HitContext& c, int x, int y) {
  const ListGeometry g = listGeometry(c.listCount, c.listFirst);
  if (!g.list.contains(x, y)) return {};
  if (!g.hasBar || x < g.rowRight) {
    const int row = c.listFirst + (y - g.list.top) / kListRowHeight;
    return {WindowItem::ListRow, row >= 0 && row < c.listCount ? row : -1};
  }
  if (g.up.contains(x, y)) return {WindowItem::ListUp};
  if (g.down.contains(x, y)) return {WindowItem::ListDown};
  if (g.thumb.contains(x, y)) return {WindowItem::ListThumb};
  // Arrows and thumb are ruled out by now, so the point is on the track, above or below the thumb.
  return {y < g.thumb.top ? WindowItem::ListPageUp : WindowItem::ListPageDown};
}

}  // namespace

// The order of the tests is the stacking order. Close and Minimize answer even while the dialog is
// open; everything else outside the dialog is then dead.
ItemHit hitTest(const HitContext& c, int x, int y) {
  if (kClose.contains(x, y)) return {WindowItem::Close};
  if (kMinimize.contains(x, y)) return {WindowItem::Minimize};
  if (c.dialogOpen) {
    if (!kDialog.contains(x, y)) return {};
    const ItemHit hit = c.dialogHit ? c.dialogHit(x, y) : ItemHit{};
    return hit.item == WindowItem::None ? ItemHit{WindowItem::DialogBody} : hit;
  }
  if (kLanguage.contains(x, y)) return {WindowItem::Language};
  if (kRepair.contains(x, y)) return {WindowItem::Repair};
  if (kSpeedLimit.contains(x, y)) return {WindowItem::SpeedLimit};
  // The open list covers part of the game resources button, so it must be asked before the fixed
  // boxes.
  if (c.listOpen) {
    const ItemHit hit = listHit(c, x, y);
    if (hit.item != WindowItem::None) return hit;
  }
  const struct {
    Box box;
    WindowItem item;
  } fixed[] = {{kGameResources, WindowItem::GameResources}, {kStartGame, WindowItem::StartGame},
               {kResolutionBox, WindowItem::ResolutionBox}, {kWindowModeHit, WindowItem::WindowMode},
               {kWebsite, WindowItem::Website},
               {kMore, c.newsDetail ? WindowItem::Back : WindowItem::More}};
  for (const auto& f : fixed)
    if (f.box.contains(x, y)) return {f.item};
  if (c.retryShown && kRetryButton.contains(x, y)) return {WindowItem::Retry};
  if (c.pauseShown && kPauseButton.contains(x, y)) return {WindowItem::Pause};
  return c.newsHit ? c.newsHit(x, y) : ItemHit{};
}

// Retry, Pause and Start join only while they can be used, so the order may change between two key
// presses; nextFocus copes with a current item that has gone.
std::vector<ItemHit> focusOrder(const FocusContext& c) {
  if (c.dialogOpen) return c.dialogOrder;
  std::vector<ItemHit> order;
  if (!c.newsDetail)
    for (int index : c.visibleNews) order.push_back({WindowItem::NewsItem, index});
  order.push_back({c.newsDetail ? WindowItem::Back : WindowItem::More});
  for (WindowItem item : {WindowItem::SpeedLimit, WindowItem::Repair, WindowItem::Language, WindowItem::ResolutionBox,
                          WindowItem::WindowMode, WindowItem::Website, WindowItem::GameResources})
    order.push_back({item});
  if (c.pauseShown) order.push_back({WindowItem::Pause});
  if (c.retryShown) order.push_back({WindowItem::Retry});
  if (c.startEnabled) order.push_back({WindowItem::StartGame});
  order.push_back({WindowItem::Minimize});
  order.push_back({WindowItem::Close});
  return order;
}

ItemHit nextFocus(const std::vector<ItemHit>& order, const ItemHit& current, bool backwards) {
  if (order.empty()) return {};
  const auto at = std::find(order.begin(), order.end(), current);
  if (at == order.end()) return backwards ? order.back() : order.front();
  const size_t i = static_cast<size_t>(at - order.begin()), n = order.size();
  // Adding n before subtracting keeps the unsigned index from wrapping below zero: backwards from
  // 0 of 3 gives 2.
  return order[backwards ? (i + n - 1) % n : (i + 1) % n];
}

bool releaseActivates(const ItemHit& pressed, const ItemHit& released) {
  // Without the None test, a press and release both on empty space would count as a click.
  if (pressed.item == WindowItem::None || pressed.item != released.item) return false;
  switch (pressed.item) {
    case WindowItem::NewsItem:
    case WindowItem::DialogTab:
    case WindowItem::DialogCard:
    case WindowItem::DialogCardRemove: return pressed.index == released.index;
    default: return true;
  }
}

// The remainder is dropped here: 100 gives 0 and -250 gives -2.
int wheelNotches(int delta) { return delta / 120; }

int listKeyRow(ListKey key, int highlighted, int count) {
  // An empty list would also hand std::clamp an upper bound below its lower one, which is
  // undefined.
  if (count <= 0) return -1;
  int row = highlighted;
  switch (key) {
    case ListKey::Up: row -= 1; break;
    case ListKey::Down: row += 1; break;
    case ListKey::PageUp: row -= kListRowsVisible; break;
    case ListKey::PageDown: row += kListRowsVisible; break;
    case ListKey::Home: row = 0; break;
    case ListKey::End: row = count - 1; break;
  }
  // A highlight of -1 works too: Down leads to row 0, and Up is clamped to 0.
  return std::clamp(row, 0, count - 1);
}

// Scrolls no further than needed: row 7 with 5 visible from 0 gives 3, the row then being the last
// one shown.
int revealRow(int row, int first, int visible) {
  if (row < first) return row;
  if (row >= first + visible) return row - visible + 1;
  return first;
}
