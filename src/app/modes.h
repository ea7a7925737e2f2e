// The run modes the entry point dispatches to. Main thread.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

struct LauncherSettings;

// repair: the console update trusting no cached digest ("/repair"); predownload: after an
// update that ended well, the upcoming release is fetched ahead ("/predownload").
int runConsoleMode(const std::string& relaunchMarker, bool repair, bool predownload = false);
// loadSettings, then the game shield's start when the patch server is the shield's address
// (outside preview mode), so the relay comes up before the window and the first request.
void loadSettingsAndStartShield(LauncherSettings& settings);
int runLanguageSelfTest();
int runIniSelfTest(const std::wstring& shippedIniPath);
