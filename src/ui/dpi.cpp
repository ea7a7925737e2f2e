/*
 * Looks up the newer DPI calls by name at run time, since a direct import would keep the program
 * from starting on systems that lack them. Questions fall back in steps, from the window to its
 * monitor to the system DPI, and the answers pass through usableDpi. UnawareScope switches one
 * thread and puts it back.
 */
#include "ui/dpi.h"

#include "base/handles.h"
#include "base/log.h"
#include "formats/window_layout.h"

namespace {

// Null when the library or the function is missing. A library loaded here is not freed, so the
// pointer stays valid.
template <typename Function>
Function lookUp(const wchar_t* library, const char* name) {
  HMODULE module = GetModuleHandleW(library);
  if (!module) module = LoadLibraryW(library);
  return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

int systemDpi() {
  ScreenDc screen;
  return usableDpi(screen.get() ? GetDeviceCaps(screen.get(), LOGPIXELSY) : 96);
}

}  // namespace

using ContextCall = HANDLE(WINAPI*)(HANDLE);

void becomeDpiAware() {
  using ProcessCall = BOOL(WINAPI*)(HANDLE);
  const char* mode = "unaware (the system has no per-monitor contexts)";
  // Only where threads have contexts too: the display facts are read unaware (UnawareScope).
  const auto setContext = lookUp<ProcessCall>(L"user32.dll", "SetProcessDpiAwarenessContext");
  // Windows refuses both contexts when the process awareness is already set, by a manifest for
  // instance; it then stays as it was.
  if (setContext && lookUp<ContextCall>(L"user32.dll", "SetThreadDpiAwarenessContext")) {
    // -4 per-monitor v2 (Windows 10 1703 on), -3 per-monitor.
    if (setContext(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)))) mode = "per-monitor v2";
    else if (setContext(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-3)))) mode = "per-monitor";
    else mode = "unchanged";
  }
  logPrintf("DPI awareness: %s; system DPI %d", mode, systemDpi());
}

UnawareScope::UnawareScope() {
  if (const auto setThread = lookUp<ContextCall>(L"user32.dll", "SetThreadDpiAwarenessContext"))
    previous_ = setThread(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-1)));  // unaware
}

// Must run on the constructor's thread, since the context belongs to a thread.
UnawareScope::~UnawareScope() {
  if (!previous_) return;
  if (const auto setThread = lookUp<ContextCall>(L"user32.dll", "SetThreadDpiAwarenessContext")) setThread(previous_);
}

int monitorDpi(POINT at) {
  using MonitorCall = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  if (const auto forMonitor = lookUp<MonitorCall>(L"shcore.dll", "GetDpiForMonitor")) {
    UINT x = 0, y = 0;
    if (SUCCEEDED(forMonitor(MonitorFromPoint(at, MONITOR_DEFAULTTONEAREST), 0, &x, &y)))  // MDT_EFFECTIVE_DPI
      return usableDpi(static_cast<int>(y));
  }
  return systemDpi();
}

// A zero answer falls through to the monitor nearest the window's top left corner.
int windowDpi(HWND window) {
  using WindowCall = UINT(WINAPI*)(HWND);
  if (const auto forWindow = lookUp<WindowCall>(L"user32.dll", "GetDpiForWindow"))
    if (const UINT dpi = forWindow(window)) return usableDpi(static_cast<int>(dpi));
  RECT r = {};
  GetWindowRect(window, &r);
  return monitorDpi({r.left, r.top});
}
