// The window's news call points filled from the news panel (ui/) and the web news client
// (news/), which sit side by side below this folder. Window thread only.
#pragma once
#include "ui/window_state.h"

// The panel and the web news list live here, one window per process.
NewsPanelHooks newsPanelHooks();
// The panel's scrolling, rows, links and the website address, for the window's input.
NewsInputHooks newsInputHooks();
