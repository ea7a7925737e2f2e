// Process-wide values fixed at start-up by the entry point, before any other thread runs,
// and read everywhere afterwards. uiLocale alone changes, with each settings load.
#pragma once
#include <string>

extern std::wstring exePath;            // full path of the running executable
extern std::wstring baseDir;            // the game folder: exePath up to its last separator
extern bool previewMode;                // the window without update, game start or writes
extern std::wstring commandLineLocale;  // "--locale=" of the preview, normalised; else empty
extern std::wstring uiLocale;           // the interface's locale, "zh-CN" until settings load
extern std::string relaunchMarker;      // KVLAUNCHER_RELAUNCH at start (a digest) or empty

// The game client's file name in the game folder, and its manifest key.
constexpr char kGameClientName[] = "RADideda-Vizadev.exe";
constexpr wchar_t kGameClientNameW[] = L"RADideda-Vizadev.exe";
constexpr char kGameClientKey[] = "radideda-vizadev.exe";

// One of "zh-CN", "zh-TW", "zh-HK", "en"; "en-US" gives "en", anything unknown "zh-CN".
std::wstring normalizeLocale(const std::wstring& text);
// The locale is English: exactly "en" (normalizeLocale gives that for every spelling).
bool englishLocale(const std::wstring& locale);
bool englishUi();  // englishLocale(uiLocale)
// Lower-cased by the system's character-wise CharLowerBuff.
std::wstring lowerCopy(const std::wstring& text);
// exePath and baseDir from the module file name; the rule of the last separator.
void initProcessPaths();
std::wstring dirOfPath(const std::wstring& path);
