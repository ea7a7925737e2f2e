// The DX11 option of the game resources dialog: its state read from the game's graphics
// INI, the game's record of its DX12 tries and the system version, and the player's choice
// written back. Window thread; the write holds graphicsIniLock.
#pragma once
#include "formats/dx11_state.h"

// testFolder: a LocalTest installation or a work copy, where [Launcher] GfxOsTest of
// KVLauncher.ini may pretend a Windows major version. Logs the state it found.
Dx11State refreshDx11Option(bool testFolder);

// Writes the choice ([Graphics] GfxApi, and GfxApiRetry12 as the choice asks), reads it
// back and logs the outcome. False in preview mode, when the Ini folder cannot be created
// or when the values read back differ.
bool saveDx11Choice(bool ticked, bool retry12);
