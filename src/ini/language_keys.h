// The language keys shared by KVLauncher.ini and the game's graphics INI, written through
// the system's profile functions and read back. Main or update thread.
#pragma once
#include <string>

bool writeLanguageKeys(const std::wstring& file, const std::wstring& locale, bool withGraphicsKeys);
// 0 the Cantonese pack, 1 the English pack, -1 none.
int voicePackForLanguage(const std::wstring& locale);
