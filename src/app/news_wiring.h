// The window's web news calls, filled from the web news client (news/), which sits beside
// the window's folder. Window thread only.
#pragma once
#include "ui/window_state.h"

// The web news state lives here, one window per process.
WebNewsHooks webNewsHooks();
