// The launcher window: the shaped 1152 x 768 popup, its message loop and the update worker
// it runs. Its own (the main) thread; workers post to it.
#pragma once
#include <windows.h>

#include <string>

#include "ui/window_state.h"

// The whole life of the window; 0 after a normal close, 1 when it cannot be created.
int runLauncherWindow(HINSTANCE instance, const std::string& relaunchMarker, const WindowHooks& hooks);
// Brings forward the window of a launcher whose executable lies in this folder. False when
// there is none.
bool activateExistingWindow();
// Loads and sets up the common controls. Called on the main thread before any other thread
// starts: the library's set-up racing another thread's first COM or shell call hangs the
// start under wine, now and then. Not at process start: console runs would start wine's
// desktop process for it.
void loadCommonControls();
