// The dialog's hit test and Tab order on a window with no screen: the items under points on
// each tab, with and without a report, and the order the focus walks.
#include "ui/resources_dialog.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/process.h"

namespace {

std::unique_ptr<LauncherWindow> dialogWindow(bool report, bool voiceTab, bool cantonese = true) {
  auto w = std::make_unique<LauncherWindow>();
  w->dialog.open = true;
  w->dialog.voiceTab = voiceTab;
  UpdateProgress& p = w->shownProgress;
  p.resourcesReceived = report;
  p.resources.hdValid = report;
  p.resources.voiceValid = report;
  p.resources.hdInstalled[0] = 1;
  p.resources.voiceAvailable[0] = cantonese ? 3 : 0;
  p.resources.voiceAvailable[1] = 3;
  p.resources.voiceInstalled[1] = 1;
  for (int c = 0; c < kDialogCards; ++c) w->dialog.ticks[c] = c == 0 || c == 4;
  return w;
}

struct Point {
  int x, y;
  WindowItem item;
  int index;
};

void expectHits(LauncherWindow& w, const Point* points, size_t count, const char* what) {
  for (size_t i = 0; i < count; ++i) {
    const ItemHit hit = dialogHitTest(w, points[i].x, points[i].y);
    EXPECT_EQ(static_cast<int>(hit.item), static_cast<int>(points[i].item))
        << what << " at " << points[i].x << "," << points[i].y;
    EXPECT_EQ(hit.index, points[i].index) << what << " at " << points[i].x << "," << points[i].y;
  }
}

}  // namespace

TEST(ResourcesDialogWindow, HitTestPerTab) {
  uiLocale = L"zh-CN";
  const Point resources[] = {
      {926, 178, WindowItem::DialogClose, -1},     {740, 544, WindowItem::DialogCancel, -1},
      {874, 544, WindowItem::DialogApply, -1},     {700, 606, WindowItem::Dx11Box, -1},
      {295, 274, WindowItem::DialogTab, 0},        {295, 318, WindowItem::DialogTab, 1},
      {536, 286, WindowItem::DialogBody, -1},      // the base card is no item
      {800, 260, WindowItem::DialogCard, 0},       {909, 315, WindowItem::DialogCardRemove, 0},
      {560, 414, WindowItem::DialogCard, 1},       {640, 431, WindowItem::DialogCard, 1},  // no bin: not installed
      {829, 414, WindowItem::DialogCard, 2},       {300, 620, WindowItem::DialogBody, -1},
      {100, 100, WindowItem::None, -1},            {956, 300, WindowItem::None, -1},
  };
  expectHits(*dialogWindow(true, false), resources, std::size(resources), "resources tab");
  const Point voice[] = {
      {700, 606, WindowItem::DialogBody, -1},  // the DX11 box is on the other tab
      {800, 260, WindowItem::DialogCard, 3},   {560, 414, WindowItem::DialogCard, 4},
      {640, 431, WindowItem::DialogCardRemove, 4}, {829, 414, WindowItem::DialogBody, -1},
  };
  expectHits(*dialogWindow(true, true), voice, std::size(voice), "voice tab");
  const Point onlyEnglish[] = {{800, 260, WindowItem::DialogCard, 4}, {560, 414, WindowItem::DialogBody, -1}};
  expectHits(*dialogWindow(true, true, false), onlyEnglish, std::size(onlyEnglish), "Cantonese not offered");
  // Without a report the cards are still there to point at, but no bin: nothing is known.
  const Point none[] = {{909, 315, WindowItem::DialogCard, 0}};
  expectHits(*dialogWindow(false, false), none, std::size(none), "no report");
  uiLocale = L"en";  // the English art puts the tabs 32 pixels lower
  const Point english[] = {{295, 274, WindowItem::DialogBody, -1}, {295, 306, WindowItem::DialogTab, 0},
                           {295, 350, WindowItem::DialogTab, 1}};
  expectHits(*dialogWindow(true, false), english, std::size(english), "English tabs");
  uiLocale = L"zh-CN";
}

TEST(ResourcesDialogWindow, FocusOrderHoldsTheEnabledItems) {
  auto order = [](LauncherWindow& w) {
    std::string s;
    for (const ItemHit& h : dialogFocusOrder(w)) s += std::to_string(static_cast<int>(h.item)) + ":" +
                                                       std::to_string(h.index) + " ";
    return s;
  };
  // 21 tabs, 22 cards, 25 Cancel, 26 Apply, 24 the DX11 box, 20 the cross.
  auto ready = dialogWindow(true, false);
  EXPECT_EQ(order(*ready), "21:0 21:1 22:0 22:1 22:2 25:-1 24:-1 20:-1 ");
  ready->dialog.dx11.locked = true;
  EXPECT_EQ(order(*ready), "21:0 21:1 22:0 22:1 22:2 25:-1 20:-1 ");
  auto voice = dialogWindow(true, true, false);
  EXPECT_EQ(order(*voice), "21:0 21:1 22:4 25:-1 20:-1 ");
  auto early = dialogWindow(false, false);
  EXPECT_EQ(order(*early), "21:0 21:1 25:-1 24:-1 20:-1 ");
}
