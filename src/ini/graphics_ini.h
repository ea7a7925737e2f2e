// The game's graphics INI, Ini\KVGraphics.ini: the launcher's mark, placing a shipped copy
// by merging it into the player's file. Every change runs under graphicsIniLock; any thread.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "base/files.h"  // writeFileFlushed, fileHasBytes
#include "base/graphics_ini_lock.h"  // graphicsIniLock, graphicsIniPath


enum class GraphicsIniResult {
  Failed = 0,     // with an error text; the downloaded file may still be there
  Placed = 1,     // the shipped file put in place, or merged and the mark removed
  Kept = 2,       // the local file has no mark and stays; the download is dropped
  LeftAlone = 3,  // a problem was logged; the local file is as it was, the mark stays
};

constexpr uint64_t kGraphicsIniMaxBytes = 16777216;

// The path is the graphics INI of the game folder (case ignored).
bool isGraphicsIniPath(const std::wstring& path);
// The manifest key is "ini/kvgraphics.ini" and the local copy carries the launcher's mark.
bool isMarkedGraphicsIniEntry(const std::string& key);

// Puts a downloaded shipped copy at target: moved there when target is missing, merged into
// target when target carries the mark, dropped when it does not. Takes graphicsIniLock.
GraphicsIniResult placeShippedGraphicsIni(const std::wstring& downloaded, const std::wstring& target,
                                          std::string& error);

// Writes the language keys; a missing file is created with the mark first. Takes the lock;
// GetLastError afterwards is the one of the last write.
bool ensureGraphicsIniMarked(const std::wstring& path, const std::wstring& locale);
// The game start's language write: true without writing in preview mode.
bool applyLanguageToGameIni(const std::wstring& locale);


// Tests only: called at fixed points of a placement, with the lock held, so that a test
// can act as another program writing or holding the target.
enum class GraphicsIniPoint { WorkFileWritten, Replaced, RollingBack };
using GraphicsIniProbe = void (*)(GraphicsIniPoint point, const std::wstring& target, void* context);
void setGraphicsIniProbe(GraphicsIniProbe probe, void* context);
