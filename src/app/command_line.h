// Which run mode the command line selects. Pure apart from the system's lower-casing.
#pragma once
#include <string>
#include <vector>

enum class StartKind { Window, Preview, ConsoleUpdate, ConsoleRepair, LanguageSelfTest, IniSelfTest, ShortcutTest, ElevatedRepair };

struct StartMode {
  StartKind kind = StartKind::Window;
  std::wstring iniPath;               // IniSelfTest: the second argument, may be empty
  std::vector<std::wstring> folders;  // ShortcutTest: every further argument, as given
  std::wstring locale;                // Preview: the normalised "--locale=" value, or empty
  bool predownload = false;           // ConsoleUpdate: "/predownload" after "/update-only"
};

// The first argument lower-cased, a leading "-" read as "/".
std::wstring firstArgumentOf(const std::vector<std::wstring>& args);
// args are the arguments after the program name.
StartMode chooseStartMode(const std::vector<std::wstring>& args);

// KVLAUNCHER_RELAUNCH as UTF-8 when 1 to 127 units long, else empty; the variable is
// removed from the environment either way, so nothing started later inherits it.
std::string takeRelaunchMarker();
