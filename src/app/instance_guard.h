// One launcher per game folder: a named mutex per folder (letter case ignored).
// Main thread.
#pragma once
#include <string>

std::wstring instanceGuardName();
bool acquireInstanceGuard(unsigned long waitMs);
void releaseInstanceGuard();
