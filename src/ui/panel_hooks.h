// The call points through which the window's input and painting reach the news panel's
// scrolling and rows and the game resources dialog. Their modules fill them in; each may be
// empty (then that part does nothing). Window thread only.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "formats/window_layout.h"

struct LauncherWindow;

struct NewsInputHooks {
  // The news scroll bar (when the view scrolls), then the rows of the list view:
  // NewsThumb, NewsTrack or NewsItem with its index; None elsewhere.
  std::function<ItemHit(LauncherWindow&, int x, int y)> hitTest;
  std::function<int(LauncherWindow&)> itemCount;       // entries of the list view
  std::function<int(LauncherWindow&)> position;        // first visible entry, or first detail line
  std::function<int(LauncherWindow&)> maxPosition;
  std::function<void(LauncherWindow&, int position)> scrollTo;  // clamps; repaints when it moved
  std::function<void(LauncherWindow&, int pointerY)> pageAt;    // a press on the track
  std::function<void(LauncherWindow&, int pointerY)> startThumbDrag;
  std::function<void(LauncherWindow&, int pointerY)> dragThumb;
  std::function<bool(LauncherWindow&)> thumbDragging;
  std::function<void(LauncherWindow&)> endThumbDrag;
  // NewsItem (with its index), More and Back.
  std::function<void(LauncherWindow&, WindowItem, int index)> activate;
  std::function<void(LauncherWindow&)> rebuild;        // F5
  std::function<std::wstring(LauncherWindow&)> websiteUrl;  // from the web news; empty: ours
};

struct DialogHooks {
  std::function<void(LauncherWindow&)> open;   // sets dialogOpen and the dialog's focus
  std::function<void(LauncherWindow&)> close;
  std::function<void(LauncherWindow&)> apply;
  // Inside the dialog's rectangle: its own items; None there means DialogBody.
  std::function<ItemHit(LauncherWindow&, int x, int y)> hitTest;
  std::function<std::vector<ItemHit>(LauncherWindow&)> focusOrder;
  // Dx11Box and DialogApply; the cards follow the resources report (the window knows it).
  std::function<bool(LauncherWindow&, WindowItem)> isActive;
  // DialogTab, DialogCard, DialogCardRemove, DialogApply, Dx11Box.
  std::function<void(LauncherWindow&, WindowItem, int index)> activate;
  std::function<void(LauncherWindow&)> paint;  // last in the frame
};
