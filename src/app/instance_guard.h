// One launcher per game folder: a named mutex per folder, named after the folder's
// identity (volume serial and file index), so that every path to it (a link, a junction,
// another drive letter, another letter case) meets the same guard. Main thread.
#pragma once
#include <string>

// "KVLauncher:" and the folder's identity; the path's name when the identity cannot be read.
std::wstring instanceGuardName();
// The name earlier builds give the guard: baseDir in lower case with slashes.
std::wstring pathGuardName();
// Takes both guards (the path's too, which earlier builds take alone) within waitMs each.
bool acquireInstanceGuard(unsigned long waitMs);
void releaseInstanceGuard();
