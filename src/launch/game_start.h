// Starting the game client: the checks, AutopatchOption.opt, the command line with the
// client's start argument, the shield's stop and the process; and the start sequence the
// window's Start button runs around it. Window thread.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

enum class GameStartResult {
  Started = 0,
  PathNotAnsi = 1,         // the game path cannot be written in the ANSI code page
  ClientMissing = 2,
  OptionsNotWritable = 3,  // with a system error code
  CreateFailed = 4,        // with a system error code
  SystemUnsuitable = 5,
  AlreadyRunning = 6,  // the client runs from this folder already: no second copy
};

// "1\r\n17\r\n" for a windowed start in mode 17.
std::string gameOptionsText(bool windowed, int32_t displayIndex);
// The argument the client expects, built at run time from its stored form.
std::wstring gameStartArgument();

// Checks, writes the options file, stops the shield and creates the client's process
// without waiting for it. errorCode: the system error of results 3 and 4 (and of 5 when
// the process creation refused the executable), else 0.
GameStartResult launchGameClient(bool windowed, int32_t displayIndex, uint32_t& errorCode);

// What the Start button leads to, for the window to show. The texts are keys of the UI
// text table; a box reads text (formatted with errorCode when it holds "%lu"), then
// detail, then textAfter.
struct GameStartOutcome {
  bool started = false;        // the window closes and the launcher ends
  bool languageFailed = false;
  GameStartResult result = GameStartResult::Started;
  uint32_t errorCode = 0;
  const wchar_t* text = nullptr;  // null: no box
  std::wstring detail;
  const wchar_t* textAfter = nullptr;
  bool information = false;  // the information icon (preview, already running), else the warning icon
};

// The language keys into the game's graphics INI (writeLanguage: the window passes
// applyLanguageToGameIni for the settings' locale; false with GetLastError on failure), the
// display choice into KVLauncher.ini, then launchGameClient; logs the lines the results call
// for. In preview mode only the preview's box.
GameStartOutcome runGameStart(const std::function<bool()>& writeLanguage, int32_t displayIndex, bool windowed);
