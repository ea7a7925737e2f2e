// The translation tables behind uiText: rows of (simplified Chinese key, text). The
// Converted tables are generated at build time from the keys the hand tables leave out.
#pragma once
#include <cstddef>

struct UiTextRow {
  const wchar_t* key;
  const wchar_t* text;
};

extern const UiTextRow kEnglishTexts[];
extern const size_t kEnglishTextsCount;
extern const UiTextRow kHongKongTexts[];
extern const size_t kHongKongTextsCount;
extern const UiTextRow kTaiwanTexts[];
extern const size_t kTaiwanTextsCount;
extern const UiTextRow kTaiwanConverted[];
extern const size_t kTaiwanConvertedCount;
extern const UiTextRow kHongKongConverted[];
extern const size_t kHongKongConvertedCount;
