// Scoped owners for system handles and GDI objects: movable, never copied, closed exactly
// once. Any thread; one owner per handle (a GDI object stays with the thread that made it).
#pragma once
#include <windows.h>
#include <winhttp.h>

#include <utility>

template <typename T, typename Traits>
class ScopedResource {
 public:
  ScopedResource() = default;
  explicit ScopedResource(T value) : value_(value) {}
  ~ScopedResource() { reset(); }
  ScopedResource(const ScopedResource&) = delete;
  ScopedResource& operator=(const ScopedResource&) = delete;
  ScopedResource(ScopedResource&& other) noexcept : value_(other.release()) {}
  ScopedResource& operator=(ScopedResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  T get() const { return value_; }
  bool valid() const { return Traits::isValid(value_); }
  explicit operator bool() const { return valid(); }
  T release() {
    T v = value_;
    value_ = Traits::none();
    return v;
  }
  void reset(T value = Traits::none()) {
    if (Traits::isValid(value_)) Traits::close(value_);
    value_ = value;
  }

 private:
  T value_ = Traits::none();
};

struct KernelHandleTraits {
  static HANDLE none() { return nullptr; }
  static bool isValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) { CloseHandle(h); }
};
using UniqueHandle = ScopedResource<HANDLE, KernelHandleTraits>;

struct FindHandleTraits {
  static HANDLE none() { return INVALID_HANDLE_VALUE; }
  static bool isValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) { FindClose(h); }
};
using UniqueFindHandle = ScopedResource<HANDLE, FindHandleTraits>;

struct ModuleTraits {
  static HMODULE none() { return nullptr; }
  static bool isValid(HMODULE h) { return h != nullptr; }
  static void close(HMODULE h) { FreeLibrary(h); }
};
using UniqueModule = ScopedResource<HMODULE, ModuleTraits>;

// Sessions, connections and requests alike.
struct InternetHandleTraits {
  static HINTERNET none() { return nullptr; }
  static bool isValid(HINTERNET h) { return h != nullptr; }
  static void close(HINTERNET h) { WinHttpCloseHandle(h); }
};
using UniqueInternet = ScopedResource<HINTERNET, InternetHandleTraits>;

// GDI objects (fonts, pens, brushes, regions, bitmaps), each of its own handle type.
template <typename T>
struct GdiObjectTraits {
  static T none() { return nullptr; }
  static bool isValid(T h) { return h != nullptr; }
  static void close(T h) { DeleteObject(h); }
};
using UniqueFont = ScopedResource<HFONT, GdiObjectTraits<HFONT>>;
using UniquePen = ScopedResource<HPEN, GdiObjectTraits<HPEN>>;
using UniqueBrush = ScopedResource<HBRUSH, GdiObjectTraits<HBRUSH>>;
using UniqueRegion = ScopedResource<HRGN, GdiObjectTraits<HRGN>>;
using UniqueBitmap = ScopedResource<HBITMAP, GdiObjectTraits<HBITMAP>>;

// A memory DC (CreateCompatibleDC).
struct MemoryDcTraits {
  static HDC none() { return nullptr; }
  static bool isValid(HDC h) { return h != nullptr; }
  static void close(HDC h) { DeleteDC(h); }
};
using UniqueDc = ScopedResource<HDC, MemoryDcTraits>;

// The screen's DC, released with its owner.
class ScreenDc {
 public:
  ScreenDc() : dc_(GetDC(nullptr)) {}
  ~ScreenDc() {
    if (dc_) ReleaseDC(nullptr, dc_);
  }
  ScreenDc(const ScreenDc&) = delete;
  ScreenDc& operator=(const ScreenDc&) = delete;
  HDC get() const { return dc_; }

 private:
  HDC dc_;
};

// An object selected into a DC for the lifetime of the holder; the previous one goes back.
class Selected {
 public:
  Selected(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
  ~Selected() {
    if (previous_) SelectObject(dc_, previous_);
  }
  Selected(const Selected&) = delete;
  Selected& operator=(const Selected&) = delete;

 private:
  HDC dc_;
  HGDIOBJ previous_;
};

// The CreateFileW result as an owner; invalid when the open failed (GetLastError kept).
inline UniqueHandle openFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition,
                             DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  HANDLE h = CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
  return UniqueHandle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A critical section, initialised and deleted with its owner; neither copied nor moved.
class CriticalSection {
 public:
  CriticalSection() { InitializeCriticalSection(&cs_); }
  ~CriticalSection() { DeleteCriticalSection(&cs_); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  CRITICAL_SECTION& native() { return cs_; }

 private:
  CRITICAL_SECTION cs_;
};

// The system's condition variable over a CriticalSection. The C++ library's (through the
// POSIX thread layer) makes every wake-up wait for the threads it wakes: a millisecond
// each with a dozen waiting.
class ConditionVariable {
 public:
  ConditionVariable() { InitializeConditionVariable(&cv_); }
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;
  // The section must be held; it is released while waiting and held again on return.
  void wait(CriticalSection& section, DWORD milliseconds) {
    SleepConditionVariableCS(&cv_, &section.native(), milliseconds);
  }
  void wakeOne() { WakeConditionVariable(&cv_); }
  void wakeAll() { WakeAllConditionVariable(&cv_); }

 private:
  CONDITION_VARIABLE cv_;
};

// Holds a critical section for the lifetime of the object.
class Locked {
 public:
  explicit Locked(CRITICAL_SECTION& cs) : cs_(cs) { EnterCriticalSection(&cs_); }
  explicit Locked(CriticalSection& cs) : Locked(cs.native()) {}
  ~Locked() { LeaveCriticalSection(&cs_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  CRITICAL_SECTION& cs_;
};
