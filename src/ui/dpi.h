// The window's DPI: the process made per-monitor aware before the window exists, and the
// DPI of a monitor or of the window asked at run time, so that systems without these calls
// (Windows 7 has none of the per-monitor ones) start as before at their system DPI.
// Window thread.
#pragma once
#include <windows.h>

// Per-monitor v2 where the system has it, else per-monitor; systems without per-thread DPI
// contexts stay unaware (scaled by the system, as before). Logged once.
void becomeDpiAware();

// The display facts the game's window sizes are chosen from are read as an unaware program
// (the client is one) sees them: this thread is unaware while the scope lasts.
class UnawareScope {
 public:
  UnawareScope();
  ~UnawareScope();
  UnawareScope(const UnawareScope&) = delete;
  UnawareScope& operator=(const UnawareScope&) = delete;

 private:
  HANDLE previous_ = nullptr;
};
// The DPI of the monitor holding the point (the system DPI where monitors have none).
int monitorDpi(POINT at);
// The window's own DPI.
int windowDpi(HWND window);
