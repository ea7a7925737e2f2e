// The state of one shortcut repair: the mode, the launcher's paths, the folders, the
// counters of the current pass and the shortcuts found pointing here. Owned by the one
// thread that runs the repair (the worker, or the main thread in the two switch modes).
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "formats/shortcut_text.h"

enum class ShortcutMode { Normal, Test, Elevated };

const char* kindLabel(int kind);

struct ShortcutFolder {
  std::wstring path;  // normalised
  int depth = 0;      // levels of sub-folders searched
  int kind = kKindDesktop;
};

struct ScanCounters {
  int found = 0;
  int opened = 0;
  int pointing = 0;
  int iconFixed = 0;
  int renamed = 0;
  int duplicatesDeleted = 0;
  int noWriteAccess = 0;
  int failed = 0;
  int givenUp = 0;
  int needsAdmin = 0;  // refusals that administrator rights would allow
};

// The access decisions go through these so that tests can refuse what the system
// would grant them (as root under wine most refusals cannot be produced).
using FileAccessCheck = bool (*)(const std::wstring& path, DWORD mask);
using KeyAccessCheck = bool (*)(HKEY key, DWORD mask);

struct ShortcutContext {
  ShortcutMode mode = ShortcutMode::Normal;
  std::wstring launcherLinkPath;  // normalised
  std::wstring clientLinkPath;    // normalised
  std::string launcherFileKey;    // the launcher's file name, lower-cased, 8-bit
  std::wstring gameFolder;        // normalised baseDir
  std::wstring registryKey;       // under HKEY_CURRENT_USER
  HKEY uninstallRoot = HKEY_LOCAL_MACHINE;
  std::wstring uninstallKey;
  REGSAM uninstallView = 0;       // KEY_WOW64_32KEY outside the test mode
  std::vector<ShortcutFolder> folders;

  ScanCounters counters;
  std::vector<std::wstring> pointingHere;
  bool desktopLinkFound = false;
  int unlistedFolders = 0;    // folders of the list that could not be listed
  bool otherFailure = false;  // a failed change outside the failure records
  bool capReached = false;    // folders were left unsearched: the shortcut cap was reached
  int linksLeftAlone = 0;     // shortcuts needing a change that are links: never written
  bool passFinished = false;  // the last pass ran to its end

  HANDLE stopEvent = nullptr;  // none in the switch modes
  FileAccessCheck fileAccess = nullptr;
  KeyAccessCheck keyAccess = nullptr;

  bool closing() const;
  bool testMode() const { return mode == ShortcutMode::Test; }
  bool elevated() const { return mode == ShortcutMode::Elevated; }
};

// The current product name's shortcut file and the old one; the shortcut description.
extern const wchar_t kLinkName[];
extern const wchar_t kOldLinkName[];
extern const wchar_t kLinkDescription[];

// Fills the launcher's paths, the registry keys and the folder list for the mode;
// testFolders only in the test mode.
void prepareShortcuts(ShortcutContext& ctx, ShortcutMode mode,
                      const std::vector<TestFolderPiece>& testFolders);

// 0 when the last pass finished with nothing failed, refused or given up, every folder of
// the list listed and searched to its end (the cap not reached) and no shortcut left alone
// for being a link; else 1.
int shortcutPassResult(const ShortcutContext& ctx);
