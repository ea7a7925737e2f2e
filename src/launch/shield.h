// The game shield: the vendor relay library carried as resources 202 (library) and 203
// (key), written to disk, loaded and started once per process on its own worker thread.
// Any thread may ask for a port; the worker alone writes the entry points.
#pragma once
#include <windows.h>

#include <string>

#include "base/settings.h"  // shieldLocalAddress, shieldLocalAddressW

bool isShieldAddress(const std::wstring& host);  // exact, no trimming or case folding
void startShield();
// The local port that stands for port, or 0 when the shield is not running. Waits up to
// waitMs for the shield's start, less when cancel (may be null) is set first.
int shieldLocalPort(int port, unsigned long waitMs, HANDLE cancel = nullptr);
// The HTTP layer's port lookup (setPortLookup): the shield's local port for its address,
// every other host's port as it is.
int shieldPortFor(const std::wstring& host, int port, HANDLE cancel);
void stopShieldBeforeGame();
// After stopShieldBeforeGame, when the game process could not be created: the shield is
// started again on a worker of its own, so later updates of this process reach the patch
// server. Returns at once.
void restartShieldAfterFailedGameStart();
