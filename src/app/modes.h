// The run modes the entry point dispatches to. Main thread.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

int runConsoleMode(const std::string& relaunchMarker);
int runLanguageSelfTest();
int runIniSelfTest(const std::wstring& shippedIniPath);
