// The news panel inside the window: its entries rebuilt from the web news (through the
// window's hooks) or the local ones, painting with the window's fonts, hit testing, the
// scroll bar, the keys and what a click on an entry, More or Back does. Window thread only.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "ui/window_state.h"

// The web news list the window shows (empty without web news).
const WebNewsList& webNewsList(const LauncherWindow& w);
// At start: the web news cache when web news is on, then the entries.
void loadWindowNews(LauncherWindow& w);
// The entries again: at start, after a language switch and on F5.
void rebuildWindowNews(LauncherWindow& w);
// WM_APP + 3: the fetch's answer (owned by the call).
void takeWebNewsAnswer(LauncherWindow& w, LPARAM response);
void paintWindowNews(LauncherWindow& w);

// The scroll bar (when the view scrolls), then the rows of the list view.
ItemHit newsHit(const LauncherWindow& w, int x, int y);
// The entries shown in the list view, for the Tab order.
std::vector<int> visibleNewsItems(const LauncherWindow& w);
void scrollWindowNews(LauncherWindow& w, int delta);  // entries or detail lines
void pressNewsTrack(LauncherWindow& w, int pointerY);
void pressNewsThumb(LauncherWindow& w, int pointerY);
void dragNewsThumbTo(LauncherWindow& w, int pointerY);
// Up and Down move the focus over the entries; in the detail view the keys scroll.
void newsKey(LauncherWindow& w, UINT key);
// NewsItem (with its index) and More open; Back (and Escape) close the detail view.
void activateNews(LauncherWindow& w, WindowItem item, int index);
void closeWindowNewsDetail(LauncherWindow& w);
