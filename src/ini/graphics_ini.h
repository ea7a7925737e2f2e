// The game's graphics INI, Ini\KVGraphics.ini: the launcher's mark, placing a shipped copy
// by merging it into the player's file. Every change runs under graphicsIniLock.
#pragma once
#include <string>

// The manifest key is the graphics INI and its local copy carries the launcher's mark.
bool isMarkedGraphicsIniEntry(const std::string& key);
