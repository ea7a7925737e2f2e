// A shortcut file through the shell's shortcut object. The thread must have COM set up;
// one object per thread.
#pragma once
#include <windows.h>
#include <shlobj.h>

#include <string>

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** out() {
    reset();
    return &p_;
  }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

class ShellLink {
 public:
  // A new, empty shortcut object; false (with the result in *hr) when it cannot be made.
  bool create(HRESULT* hr = nullptr);
  // create, then load the file; false when it is no shortcut the shell can read.
  bool load(const std::wstring& path);
  // The target path as stored, falling back to the raw form; empty when there is none.
  std::wstring target() const;
  void iconLocation(std::wstring* path, int* index) const;
  HRESULT setIcon(const std::wstring& path, int index);
  HRESULT setTarget(const std::wstring& path);
  HRESULT setWorkingFolder(const std::wstring& path);
  HRESULT setDescription(const std::wstring& text);
  // Saves to path and remembers it as the object's file.
  HRESULT save(const std::wstring& path);

 private:
  ComPtr<IShellLinkW> link_;
  ComPtr<IPersistFile> file_;
};
