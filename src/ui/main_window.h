// The launcher window. Its own UI thread; workers post to it.
#pragma once
#include <windows.h>

#include <string>

int runLauncherWindow(HINSTANCE instance, const std::string& relaunchMarker);
bool activateExistingWindow();
