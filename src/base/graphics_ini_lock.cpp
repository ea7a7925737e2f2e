/*
 * Defines the shared lock, initialised statically so it needs no setup call.
 */
#include "base/graphics_ini_lock.h"

#include "base/files.h"

SRWLOCK graphicsIniLock = SRWLOCK_INIT;

std::wstring graphicsIniPath() { return baseDirPath(L"Ini\\KVGraphics.ini"); }
