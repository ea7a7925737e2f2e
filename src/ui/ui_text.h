// Every text the window shows, looked up by its simplified Chinese wording in the current
// interface language (uiLocale). Window thread only.
#pragma once
#include <string>

constexpr int kLocaleCount = 4;
// 0 "zh-CN", 1 "zh-TW", 2 "zh-HK", 3 "en"; "en-US" is English, anything unknown 0.
int localeIndex(const std::wstring& code);
const wchar_t* localeCode(int index);
const wchar_t* localeMenuName(int index);  // the same in every language

// The text for the current language; valid for the life of the process. Texts with %d,
// %lu or %s are looked up first and formatted by the caller.
const wchar_t* uiText(const wchar_t* key);
