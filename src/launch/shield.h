// The game shield: the vendor relay library carried as resources 202 (library) and 203
// (key), written to disk, loaded and started once per process on its own worker thread.
// Any thread may ask for a port; the worker alone writes the entry points.
#pragma once
#include <string>

extern const wchar_t* const shieldLocalAddressW;  // the relay's loopback address
extern const char* const shieldLocalAddress;

bool isShieldAddress(const std::wstring& host);  // exact, no trimming or case folding
void startShield();
// The local port that stands for port, or 0 when the shield is not running.
int shieldLocalPort(int port, unsigned long waitMs);
void stopShieldBeforeGame();
