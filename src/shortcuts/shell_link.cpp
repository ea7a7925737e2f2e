/*
 * Wraps two interfaces of one shell object: link_ holds the shortcut's properties, file_ loads and
 * saves them. create or load has to succeed before the other methods, which use both pointers
 * unchecked.
 */
#include "shortcuts/shell_link.h"

namespace {
constexpr int kPathUnits = 1024;
}

bool ShellLink::create(HRESULT* hr) {
  // Dropped first, so that a failed create on a reused object does not leave the previous file
  // interface behind.
  file_.reset();
  HRESULT rc = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(link_.out()));
  if (SUCCEEDED(rc)) rc = link_->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file_.out()));
  if (hr) *hr = rc;
  return SUCCEEDED(rc);
}

bool ShellLink::load(const std::wstring& path) {
  return create() && SUCCEEDED(file_->Load(path.c_str(), STGM_READ));
}

std::wstring ShellLink::target() const {
  wchar_t buffer[kPathUnits] = {};
  HRESULT hr = link_->GetPath(buffer, kPathUnits, nullptr, 0);
  // GetPath can succeed and still give no path, so the buffer is tested as well as the result.
  if (FAILED(hr) || buffer[0] == L'\0') {
    buffer[0] = L'\0';
    hr = link_->GetPath(buffer, kPathUnits, nullptr, SLGP_RAWPATH);
    if (FAILED(hr)) return std::wstring();
  }
  buffer[kPathUnits - 1] = L'\0';
  return buffer;
}

void ShellLink::iconLocation(std::wstring* path, int* index) const {
  wchar_t buffer[kPathUnits] = {};
  int icon = 0;
  // On failure the caller gets an empty path.
  if (FAILED(link_->GetIconLocation(buffer, kPathUnits, &icon))) buffer[0] = L'\0';
  buffer[kPathUnits - 1] = L'\0';
  *path = buffer;
  *index = icon;
}

HRESULT ShellLink::setIcon(const std::wstring& path, int index) { return link_->SetIconLocation(path.c_str(), index); }
HRESULT ShellLink::setTarget(const std::wstring& path) { return link_->SetPath(path.c_str()); }
HRESULT ShellLink::setWorkingFolder(const std::wstring& path) { return link_->SetWorkingDirectory(path.c_str()); }
HRESULT ShellLink::setDescription(const std::wstring& text) { return link_->SetDescription(text.c_str()); }
// TRUE makes the saved path the object's current file.
HRESULT ShellLink::save(const std::wstring& path) { return file_->Save(path.c_str(), TRUE); }
