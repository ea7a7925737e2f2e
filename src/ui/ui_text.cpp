/*
 * Translates interface text, using the simplified Chinese string itself as the key. uiText looks
 * up the current locale's tables, and text found in none is converted by the system for the
 * traditional locales or returned unchanged for English. Results are plain pointers into tables, a
 * permanent cache or the caller's own key, so a key must outlive the use of its result.
 */
#include "ui/ui_text.h"

#include <windows.h>

#include <cwchar>
#include <map>
#include <set>

#include "base/log.h"
#include "base/process.h"
#include "base/wintext.h"
#include "ui/ui_text_tables.h"

namespace {

// The positions are fixed: uiText and localeIndex test for 0, 2 and 3 by number.
const wchar_t* const kCodes[kLocaleCount] = {L"zh-CN", L"zh-TW", L"zh-HK", L"en"};
const wchar_t* const kMenuNames[kLocaleCount] = {L"简体中文", L"繁體中文", L"繁體粵語", L"English"};

const wchar_t* findRow(const UiTextRow* rows, size_t count, const wchar_t* key) {
  for (size_t i = 0; i < count; ++i)
    if (std::wcscmp(rows[i].key, key) == 0) return rows[i].text;
  return nullptr;
}

bool hasCjk(const wchar_t* text) {
  for (; *text; ++text)
    if (*text >= 0x2E80) return true;
  return false;
}

// Only for text that is in no table (from the server): the system's conversion, once per key
// for the life of the process; the map owns the strings.
const wchar_t* traditional(const wchar_t* key) {
  static std::map<std::wstring, std::wstring> cache;
  auto found = cache.find(key);
  if (found != cache.end()) return found->second.c_str();
  // Starting from the key means a failed conversion returns, and caches, the original text.
  std::wstring converted = key;
  const LCID chineseSimplified = 0x20804;
  // With -1 the length includes the terminator, which the c_str() assignment drops again.
  const int length = LCMapStringW(chineseSimplified, LCMAP_TRADITIONAL_CHINESE, key, -1, nullptr, 0);
  if (length > 0) {
    std::wstring buffer(size_t(length), L'\0');
    if (LCMapStringW(chineseSimplified, LCMAP_TRADITIONAL_CHINESE, key, -1, &buffer[0], length) > 0)
      converted.assign(buffer.c_str());
  }
  // Map nodes do not move, so earlier pointers survive later insertions.
  return cache.emplace(key, std::move(converted)).first->second.c_str();
}

}  // namespace

// Case is ignored, and an unknown code falls back to 0, simplified Chinese.
int localeIndex(const std::wstring& code) {
  if (lowerCopy(code) == L"en-us") return 3;
  for (int i = 0; i < kLocaleCount; ++i)
    if (lowerCopy(code) == lowerCopy(kCodes[i])) return i;
  return 0;
}

const wchar_t* localeCode(int index) { return kCodes[index >= 0 && index < kLocaleCount ? index : 0]; }
const wchar_t* localeMenuName(int index) { return kMenuNames[index >= 0 && index < kLocaleCount ? index : 0]; }

const wchar_t* uiText(const wchar_t* key) {
  if (!key || !*key) return key;
  const int locale = localeIndex(uiLocale);
  if (locale == 0) return key;
  if (locale == 3) {
    if (const wchar_t* text = findRow(kEnglishTexts, kEnglishTextsCount, key)) return text;
    static std::set<std::wstring> reported;
    // insert reports true only the first time, so a missing text is logged once and not on every
    // repaint.
    if (hasCjk(key) && reported.insert(key).second)
      logPrintf("p1038l: no English for: %s", wideToUtf8(key).c_str());
    return key;
  }
  const bool hongKong = locale == 2;
  // The locale's own wording wins over the converted table.
  if (const wchar_t* own = hongKong ? findRow(kHongKongTexts, kHongKongTextsCount, key)
                                    : findRow(kTaiwanTexts, kTaiwanTextsCount, key))
    return own;
  if (const wchar_t* built = hongKong ? findRow(kHongKongConverted, kHongKongConvertedCount, key)
                                      : findRow(kTaiwanConverted, kTaiwanConvertedCount, key))
    return built;
  return traditional(key);
}
