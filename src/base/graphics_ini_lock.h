// The lock around every change of the game's graphics INI, Ini\KVGraphics.ini, and its
// path: shared by the merge of the shipped copy, the language keys and the launcher's own
// marks in that file, which live in different folders. Any thread.
#pragma once
#include <windows.h>

#include <string>

// Taken exclusively around every read-modify-write of the file. Not recursive.
extern SRWLOCK graphicsIniLock;

class GraphicsIniLockHold {
 public:
  GraphicsIniLockHold() { AcquireSRWLockExclusive(&graphicsIniLock); }
  ~GraphicsIniLockHold() { ReleaseSRWLockExclusive(&graphicsIniLock); }
  GraphicsIniLockHold(const GraphicsIniLockHold&) = delete;
  GraphicsIniLockHold& operator=(const GraphicsIniLockHold&) = delete;
};

// baseDir + "\Ini\KVGraphics.ini".
std::wstring graphicsIniPath();
