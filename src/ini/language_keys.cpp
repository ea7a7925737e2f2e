/*
 * Writes the locale and, on request, two text keys for the game to an INI file, then reads them
 * back, so true means the values were found there. Both functions normalize the locale before
 * comparing it, so callers may pass other spellings that normalizeLocale accepts.
 */
#include "ini/language_keys.h"

#include <windows.h>

#include "base/files.h"
#include "base/process.h"

bool writeLanguageKeys(const std::wstring& file, const std::wstring& localeIn, bool withGraphicsKeys) {
  if (!ensureParentDir(file)) return false;
  const std::wstring locale = normalizeLocale(localeIn);
  const bool traditional = locale == L"zh-TW";
  const wchar_t* path = file.c_str();
  if (!WritePrivateProfileStringW(L"Language", L"Locale", locale.c_str(), path)) return false;
  if (withGraphicsKeys) {
    if (!WritePrivateProfileStringW(L"Graphics", L"TextCodePage", L"936", path)) return false;
    if (!WritePrivateProfileStringW(L"Graphics", L"TextTraditional", traditional ? L"1" : L"0", path))
      return false;
  }
  // Three nulls make Windows flush its cached copy of the INI file before the values are read
  // back.
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, path);

  wchar_t read[32] = {};
  GetPrivateProfileStringW(L"Language", L"Locale", L"", read, 32, path);
  bool ok = locale == read;
  if (withGraphicsKeys) {
    // The defaults, 0 here and 2 below, differ from the values written, so a missing key fails the
    // check.
    ok = ok && GetPrivateProfileIntW(L"Graphics", L"TextCodePage", 0, path) == 936;
    ok = ok && GetPrivateProfileIntW(L"Graphics", L"TextTraditional", 2, path) ==
                   static_cast<UINT>(traditional ? 1 : 0);
  }
  return ok;
}

int voicePackForLanguage(const std::wstring& locale) {
  std::wstring n = normalizeLocale(locale);
  if (n == L"zh-HK") return 0;
  if (n == L"en") return 1;
  return -1;
}
