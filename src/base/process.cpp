/*
 * Holds the process-wide paths, flags and locale, with the small text helpers that go with them.
 * initProcessPaths must run before baseDir is used, which until then is the current folder.
 */
#include "base/process.h"

#include <windows.h>

#include <vector>

std::wstring exePath;
std::wstring baseDir = L".";
bool previewMode = false;
std::wstring commandLineLocale;
std::wstring uiLocale = L"zh-CN";
std::string relaunchMarker;

namespace {
bool equalsIgnoreCase(const std::wstring& a, const wchar_t* b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b, -1, TRUE) == CSTR_EQUAL;
}
}  // namespace

bool englishLocale(const std::wstring& locale) { return locale == L"en"; }
bool englishUi() { return englishLocale(uiLocale); }

std::wstring normalizeLocale(const std::wstring& text) {
  if (equalsIgnoreCase(text, L"en-US")) return L"en";
  // Returns the listed spelling, not the caller's: "ZH-tw" gives "zh-TW".
  for (const wchar_t* known : {L"zh-CN", L"zh-TW", L"zh-HK", L"en"})
    if (equalsIgnoreCase(text, known)) return known;
  return L"zh-CN";
}

std::wstring lowerCopy(const std::wstring& text) {
  std::wstring out(text);
  if (!out.empty()) CharLowerBuffW(&out[0], static_cast<DWORD>(out.size()));
  return out;
}

std::wstring dirOfPath(const std::wstring& path) {
  size_t cut = path.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return L".";
  // "C:\game\a.exe" gives "C:\game", without the separator, so callers add their own.
  return path.substr(0, cut);
}

void initProcessPaths() {
  std::vector<wchar_t> buffer(32768);
  DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // A result that fills the buffer was cut short; exePath is then left empty and baseDir becomes
  // ".".
  exePath.assign(buffer.data(), n < buffer.size() ? n : 0);
  baseDir = dirOfPath(exePath);
}
