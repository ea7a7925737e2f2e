/*
 * Checks the launcher window's layout and input rules as plain functions on numbers, without
 * opening a window. A point goes through hitTest with a HitContext and comes back as an ItemHit,
 * an item plus an index; focusOrder and nextFocus walk the same items for the keyboard. Other
 * tests cover the progress bar width, the drop-down list with its scroll bar, and the scaling
 * between logical and device pixels. Several tests change one context step by step, so later
 * expectations depend on the assignments above them.
 */
#include "formats/window_layout.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using W = WindowItem;

// The full bar is 298 pixels and the fill is done * 298 / total, cut to a whole pixel: 597 of 1000
// gives 177.9, so 177. The complete flag wins over the ratio, which is why 3 of 7 with status 7
// fills the bar, and a total of 0 must not be divided by.
TEST(WindowLayout, ProgressFillWidth) {
  const struct {
    uint64_t done, total;
    int status, width;
  } cases[] = {
      {0, 0, 6, 0},             // nothing reported
      {0, 0, 7, 298},           // complete without any progress report
      {298, 298, 6, 298},       // exactly all of it
      {1, 298, 6, 1},
      {1, 299, 6, 0},           // truncated toward zero: nothing drawn
      {149, 298, 4, 149},
      {597, 1000, 6, 177},      // 177.9 truncated
      {5000, 1000, 6, 298},     // more done than the total: capped
      {1ull << 40, 1ull << 41, 6, 149},  // past 4 GiB
      {3, 7, 7, 298},
  };
  // The status reaches the function only as the complete flag, so 4 and 6 behave alike here.
  for (const auto& c : cases)
    EXPECT_EQ(progressFillWidth(c.done, c.total, c.status == 7), c.width) << c.done << "/" << c.total << " " << c.status;
}

TEST(WindowLayout, HitTestAtRectangleEdges) {
  // A context left at its defaults: no dialog, list, detail view, Retry or Pause. Boxes include
  // their left and top edge and exclude right and bottom. Close therefore answers from x 1064
  // through 1097 and not at 1098, and the one-pixel gap at 1063 belongs to neither button.
  HitContext main;
  const struct {
    int x, y;
    ItemHit hit;
  } cases[] = {
      {1064, 283, {W::Close}},      {1097, 308, {W::Close}},        {1098, 300, {}},
      {1063, 290, {}},              {1062, 290, {W::Minimize}},     {1027, 283, {W::Minimize}},
      {1026, 283, {}},              {830, 282, {W::Language}},      {1014, 308, {W::Language}},
      {1015, 300, {}},              {830, 309, {}},                 {389, 566, {W::GameResources}},
      {388, 566, {}},               {556, 605, {W::GameResources}}, {557, 605, {}},
      {774, 598, {W::StartGame}},   {1088, 699, {W::StartGame}},    {1089, 699, {}},
      {774, 700, {}},               {306, 671, {W::ResolutionBox}}, {482, 700, {W::ResolutionBox}},
      {483, 680, {}},               {305, 680, {}},                 {510, 672, {W::WindowMode}},
      {600, 700, {W::WindowMode}},  {601, 690, {}},                 {658, 675, {W::Website}},
      {738, 698, {W::Website}},     {739, 690, {}},                 {995, 329, {W::More}},
      {1079, 360, {W::More}},       {1080, 340, {}},                {0, 0, {}},
      {794, 282, {W::Repair}},      {821, 308, {W::Repair}},        {822, 300, {}},
      {793, 300, {}},               {800, 309, {}},                 {758, 282, {W::SpeedLimit}},
      {785, 308, {W::SpeedLimit}},  {786, 300, {}},                 {757, 300, {}},
  };
  for (const auto& c : cases) {
    const ItemHit hit = hitTest(main, c.x, c.y);
    EXPECT_EQ(hit, c.hit) << c.x << "," << c.y << " gave " << static_cast<int>(hit.item);
  }
  // The same point answered More above; the detail view puts Back in its place.
  HitContext detail;
  detail.newsDetail = true;
  EXPECT_EQ(hitTest(detail, 995, 329), (ItemHit{W::Back}));
  // Retry stands left of the bar only after a failure; Pause at the version's end only
  // while a download runs.
  const struct {
    bool retryShown, pauseShown;
    int x, y;
    ItemHit hit;
  } shown[] = {
      {false, false, 178, 635, {}},          {true, false, 180, 639, {W::Retry}}, {true, false, 250, 663, {W::Retry}},
      {true, false, 251, 650, {}},           {true, false, 200, 638, {}},         {false, false, 700, 650, {}},
      {false, true, 694, 639, {W::Pause}},   {false, true, 749, 663, {W::Pause}}, {false, true, 693, 650, {}},
      {false, true, 700, 664, {}},
  };
  for (const auto& c : shown) {
    HitContext context;
    context.retryShown = c.retryShown;
    context.pauseShown = c.pauseShown;
    EXPECT_EQ(hitTest(context, c.x, c.y), c.hit) << c.x << "," << c.y;
  }
}

TEST(WindowLayout, TheNewsPanelAnswersLastAndTheDialogHidesEverythingButCloseAndMinimize) {
  HitContext c;
  c.newsHit = [](int x, int y) { return ItemHit{W::NewsItem, (y - 377) / 44}; };
  EXPECT_EQ(hitTest(c, 700, 430), (ItemHit{W::NewsItem, 1}));
  EXPECT_EQ(hitTest(c, 1000, 340), (ItemHit{W::More}));  // More comes first

  c.dialogOpen = true;
  // newsHit is still set and would return item 6 here, so an empty hit also shows that the open
  // dialog keeps the news panel from being asked.
  EXPECT_EQ(hitTest(c, 900, 650), ItemHit{});             // Start, outside the dialog
  EXPECT_EQ(hitTest(c, 500, 300), (ItemHit{W::DialogBody}));
  EXPECT_EQ(hitTest(c, 196, 150), (ItemHit{W::DialogBody}));
  EXPECT_EQ(hitTest(c, 956, 300), ItemHit{});
  EXPECT_EQ(hitTest(c, 1070, 290), (ItemHit{W::Close}));
  EXPECT_EQ(hitTest(c, 1030, 290), (ItemHit{W::Minimize}));
  // The dialog's own items are asked first, and a point they leave unanswered inside the dialog
  // falls back to DialogBody, as one pixel left of the close box shows.
  c.dialogHit = [](int x, int y) { return x >= 910 && x < 942 && y >= 162 && y < 194 ? ItemHit{W::DialogClose} : ItemHit{}; };
  EXPECT_EQ(hitTest(c, 910, 162), (ItemHit{W::DialogClose}));
  EXPECT_EQ(hitTest(c, 909, 162), (ItemHit{W::DialogBody}));
}

TEST(WindowLayout, TheListWithAndWithoutAScrollBar) {
  // Five entries: no bar, rows the full width, directly above the box.
  ListGeometry five = listGeometry(5, 0);
  EXPECT_FALSE(five.hasBar);
  EXPECT_EQ(five.list.top, 671 - 5 * 27);
  EXPECT_EQ(five.rowRight, 483);
  HitContext c;
  c.listOpen = true;
  c.listCount = 5;
  // Rows are 27 pixels high and end at the box's top edge, 671, so five rows start at 536. y 670
  // is (670 - 536) / 27 = row 4, while 535 lies above the list and 671 already belongs to the box.
  EXPECT_EQ(hitTest(c, 482, 671 - 135), (ItemHit{W::ListRow, 0}));
  EXPECT_EQ(hitTest(c, 306, 670), (ItemHit{W::ListRow, 4}));
  EXPECT_EQ(hitTest(c, 306, 671 - 136), ItemHit{});
  EXPECT_EQ(hitTest(c, 306, 671), (ItemHit{W::ResolutionBox}));
  c.listCount = 2;  // two rows only
  EXPECT_EQ(hitTest(c, 320, 671 - 54), (ItemHit{W::ListRow, 0}));
  EXPECT_EQ(hitTest(c, 320, 671 - 55), ItemHit{});

  // Twelve entries, the list scrolled to row 3: the bar on the right 13 pixels.
  c.listCount = 12;
  c.listFirst = 3;
  const ListGeometry g = listGeometry(12, 3);
  ASSERT_TRUE(g.hasBar);
  const int top = 671 - 135;
  EXPECT_EQ(g.up.top, top);
  EXPECT_EQ(g.up.bottom, top + 13);
  EXPECT_EQ(g.down.top, 658);
  EXPECT_EQ(g.track.top, top + 13);
  EXPECT_EQ(g.track.bottom, 658);
  // With these numbers the track runs from 549 to 658, 109 pixels. The thumb takes 5 / 12 of that,
  // 45 pixels, but at least 10 so that it can still be grabbed in a long list. It has 64 pixels to
  // move in, and row 3 of the 7 possible first rows puts it 27 pixels down, at 576.
  const int trackHeight = 658 - (top + 13);
  const int thumbHeight = std::max(10, 5 * trackHeight / 12);
  EXPECT_EQ(g.thumb.bottom - g.thumb.top, thumbHeight);
  EXPECT_EQ(g.thumb.top, top + 13 + (trackHeight - thumbHeight) * 3 / 7);
  // Row indexes count from the start of the list, not of the view: the top line is row 3 and the
  // bottom one row 7. The bar takes x 470 to 482, so rows end at 469.
  EXPECT_EQ(hitTest(c, 469, top), (ItemHit{W::ListRow, 3}));
  EXPECT_EQ(hitTest(c, 469, 670), (ItemHit{W::ListRow, 7}));
  EXPECT_EQ(hitTest(c, 470, top), (ItemHit{W::ListUp}));
  EXPECT_EQ(hitTest(c, 482, 670), (ItemHit{W::ListDown}));
  EXPECT_EQ(hitTest(c, 475, g.thumb.top), (ItemHit{W::ListThumb}));
  EXPECT_EQ(hitTest(c, 475, g.thumb.top - 1), (ItemHit{W::ListPageUp}));
  EXPECT_EQ(hitTest(c, 475, g.thumb.bottom), (ItemHit{W::ListPageDown}));
  EXPECT_EQ(hitTest(c, 1070, 290), (ItemHit{W::Close}));

  // The thumb's ends map onto the first and the last first row; the middle rounds.
  const int freeRange = trackHeight - thumbHeight;
  // The last argument is where inside the thumb it was grabbed; it is subtracted so that the thumb
  // does not jump under the mouse.
  EXPECT_EQ(listFirstForThumb(12, g.track.top + 4, 4), 0);
  EXPECT_EQ(listFirstForThumb(12, g.track.top + freeRange + 4, 4), 7);
  // 28 of the 64 free pixels are 28 * 7 / 64 = 3.06 rows, so row 3.
  EXPECT_EQ(listFirstForThumb(12, g.track.top + freeRange * 3 / 7 + 1, 0), 3);
  EXPECT_EQ(listFirstForThumb(12, 0, 0), 0);
  EXPECT_EQ(listFirstForThumb(12, 2000, 0), 7);
  // Twelve entries with five visible allow first rows 0 to 7; a list that fits entirely stays at
  // 0.
  EXPECT_EQ(clampListFirst(-2, 12), 0);
  EXPECT_EQ(clampListFirst(9, 12), 7);
  EXPECT_EQ(clampListFirst(3, 4), 0);
}

TEST(WindowLayout, FocusOrderWrapsBothWays) {
  FocusContext c;
  c.visibleNews = {2, 3, 4, 5};
  c.startEnabled = true;
  const std::vector<ItemHit> order = focusOrder(c);
  const std::vector<ItemHit> expected = {
      {W::NewsItem, 2}, {W::NewsItem, 3}, {W::NewsItem, 4}, {W::NewsItem, 5}, {W::More}, {W::SpeedLimit}, {W::Repair},
      {W::Language}, {W::ResolutionBox}, {W::WindowMode}, {W::Website}, {W::GameResources}, {W::StartGame},
      {W::Minimize}, {W::Close}};
  EXPECT_EQ(order, expected);
  // The last argument walks backwards. An item that is not in the order starts from an end: the
  // first item going forwards, the last going backwards.
  EXPECT_EQ(nextFocus(order, {W::Close}, false), (ItemHit{W::NewsItem, 2}));
  EXPECT_EQ(nextFocus(order, {W::NewsItem, 2}, true), (ItemHit{W::Close}));
  EXPECT_EQ(nextFocus(order, {W::NewsItem, 5}, false), (ItemHit{W::More}));
  EXPECT_EQ(nextFocus(order, {W::None}, false), (ItemHit{W::NewsItem, 2}));
  EXPECT_EQ(nextFocus(order, {W::ListRow, 3}, true), (ItemHit{W::Close}));
  EXPECT_EQ(nextFocus(order, {W::NewsItem, 9}, false), (ItemHit{W::NewsItem, 2}));  // not shown any more
  c.retryShown = true;  // after a failed run Retry comes just before Start
  EXPECT_EQ(nextFocus(focusOrder(c), {W::GameResources}, false), (ItemHit{W::Retry}));
  EXPECT_EQ(nextFocus(focusOrder(c), {W::Retry}, false), (ItemHit{W::StartGame}));
  c.retryShown = false;
  c.pauseShown = true;  // while a download runs Pause comes after the resources button
  EXPECT_EQ(nextFocus(focusOrder(c), {W::GameResources}, false), (ItemHit{W::Pause}));
  c.pauseShown = false;

  // No news, Start disabled, the detail view: Back, and Close wraps to it.
  c.visibleNews = {7};
  // visibleNews still holds an entry, so Back at the front shows that the detail view takes the
  // news items' place.
  c.newsDetail = true;
  c.startEnabled = false;
  const std::vector<ItemHit> detail = focusOrder(c);
  EXPECT_EQ(detail.front(), (ItemHit{W::Back}));
  EXPECT_EQ(std::count(detail.begin(), detail.end(), ItemHit{W::StartGame}), 0);
  EXPECT_EQ(nextFocus(detail, {W::GameResources}, false), (ItemHit{W::Minimize}));
  EXPECT_EQ(nextFocus(detail, {W::Close}, false), (ItemHit{W::Back}));

  c.dialogOpen = true;
  c.dialogOrder = {{W::DialogTab, 0}, {W::DialogTab, 1}, {W::DialogCancel}, {W::DialogClose}};
  // The dialog's order replaces the window's completely, so focus cannot leave for an item behind
  // it.
  EXPECT_EQ(focusOrder(c), c.dialogOrder);
  EXPECT_EQ(nextFocus(focusOrder(c), {W::StartGame}, false), (ItemHit{W::DialogTab, 0}));
  EXPECT_EQ(nextFocus({}, {W::Close}, false), ItemHit{});
}

TEST(WindowLayout, ClicksWheelAndListKeys) {
  // A click needs press and release on the same item with the same index, and nothing pressed is
  // no click. List rows are the exception, where the index may differ.
  EXPECT_TRUE(releaseActivates({W::StartGame}, {W::StartGame}));
  EXPECT_FALSE(releaseActivates({W::StartGame}, {W::None}));  // moved off before the release
  EXPECT_FALSE(releaseActivates({}, {}));
  EXPECT_TRUE(releaseActivates({W::ListRow, 2}, {W::ListRow, 4}));  // the row at the release counts
  EXPECT_FALSE(releaseActivates({W::NewsItem, 1}, {W::NewsItem, 2}));
  EXPECT_FALSE(releaseActivates({W::DialogCard, 0}, {W::DialogCard, 1}));
  EXPECT_TRUE(releaseActivates({W::DialogTab, 1}, {W::DialogTab, 1}));

  const struct {
    int delta, notches;
  } wheel[] = {{120, 1}, {119, 0}, {-119, 0}, {-240, -2}, {359, 2}, {0, 0}};
  // One notch is 120 units, truncated toward zero in both directions: 359 gives 2 and -119 gives
  // 0.
  for (const auto& c : wheel) EXPECT_EQ(wheelNotches(c.delta), c.notches) << c.delta;

  const struct {
    ListKey key;
    int from, count, to;
  } keys[] = {
      {ListKey::Down, 3, 12, 4},     {ListKey::Up, 0, 12, 0},     {ListKey::PageDown, 9, 12, 11},
      {ListKey::PageDown, 11, 12, 11}, {ListKey::PageUp, 3, 12, 0}, {ListKey::Home, 8, 12, 0},
      {ListKey::End, 2, 12, 11},     {ListKey::Down, -1, 3, 0},   {ListKey::Up, 1, 0, -1},
  };
  // Results stay within 0 to count - 1. From -1, no row, Down reaches row 0; an empty list gives
  // -1.
  for (const auto& c : keys) EXPECT_EQ(listKeyRow(c.key, c.from, c.count), c.to) << c.from;
  // The view shows rows 4 to 8 and moves only as far as needed: row 9 gives 9 - 5 + 1 = 5.
  EXPECT_EQ(revealRow(2, 4, 5), 2);   // above the view: first
  EXPECT_EQ(revealRow(9, 4, 5), 5);   // below: last of the five
  EXPECT_EQ(revealRow(6, 4, 5), 4);   // inside: unchanged
}

}  // namespace

// At every DPI a device pixel maps back into the logical box whose scaled box holds it, so
// a click where an item is drawn hits that item; at the edges it falls to the neighbour.
TEST(WindowLayout, ScaledBoxesAndPointsAgree) {
  const struct {
    int dpi, logical, device;
  } points[] = {{96, 7, 7}, {120, 4, 5}, {120, 5, 7}, {144, 1, 2}, {144, 2, 3}, {192, 3, 6}, {168, -1, -1},
                {144, -3, -4}, {120, 1152, 1440}, {144, 768, 1152}, {192, 1152, 2304}};
  // Scaling to device pixels rounds up, also below zero: 5 at 120 DPI is 6.25, so 7, and -3 at 144
  // is -4.5, so -4. Paired with rounding down on the way back, this makes both directions agree on
  // every box edge.
  for (const auto& c : points) EXPECT_EQ(toDevice(c.logical, c.dpi), c.device) << c.dpi << " " << c.logical;
  const Box b = layout::kStartGame;
  for (int dpi : {96, 120, 144, 168, 192, 240}) {
    const Box d = toDevice(b, dpi);
    // Three pixels beyond either side are included, so both edges are crossed.
    for (int x = d.left - 3; x < d.right + 3; ++x) {
      const bool inside = x >= d.left && x < d.right;
      const int lx = toLogical(x, dpi);
      EXPECT_EQ(inside, lx >= b.left && lx < b.right) << dpi << " x " << x;
    }
    EXPECT_EQ(toLogical(toDevice(b.left, dpi), dpi), b.left) << dpi;
    EXPECT_EQ(toLogical(toDevice(b.bottom, dpi) - 1, dpi), b.bottom - 1) << dpi;
  }
  // Truncating -0.67 toward zero would give 0, a point inside the window.
  EXPECT_EQ(toLogical(-1, 144), -1);  // left of the window stays outside it
  // Zero, negative and absurd values fall back to 96, the unscaled DPI, so the scaling never
  // divides by them.
  for (int dpi : {0, -96, 20, 100000}) EXPECT_EQ(usableDpi(dpi), 96) << dpi;
  EXPECT_EQ(usableDpi(144), 144);
}
