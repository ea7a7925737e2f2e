/*
 * Checks how interface texts are looked up per locale and how an update's progress becomes one
 * line of text. The simplified Chinese text is itself the key: for the traditional locales uiText
 * goes from a hand-written table to a converted one and then to the system's conversion, while a
 * key without English comes back unchanged. The current locale is shared state, so a ScopedLocale
 * must be alive during the call. Other tests walk the tables themselves.
 */
#include "ui/ui_text.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/process.h"
#include "support/test_support.h"
#include "support/log_watch.h"
#include "ui/gui_sink.h"
#include "ui/ui_text_tables.h"

namespace {

// Gives the expected value for a key that is in no table. Length -1 takes in the terminator, so
// success returns more than 0 and leaves out terminated; a failure, such as a result too long for
// out, gives the text back unchanged.
std::wstring traditionalOf(const wchar_t* text) {
  wchar_t out[512] = {};
  return LCMapStringW(0x20804, LCMAP_TRADITIONAL_CHINESE, text, -1, out, 512) > 0 ? out : text;
}

// The printf conversions of a text, in order ("%d", "%lu", "%s").
std::vector<std::wstring> specifiers(const wchar_t* text) {
  std::vector<std::wstring> out;
  for (const wchar_t* p = text; *p; ++p) {
    if (*p != L'%') continue;
    // Flags, width and precision stay with their letter: "%.1f" is kept whole, and "%d/%d" gives
    // "%d" twice.
    std::wstring specifier = L"%";
    while (p[1] && !iswalpha(p[1])) specifier += *++p;
    while (p[1] == L'l') specifier += *++p;
    if (p[1]) specifier += *++p;
    out.push_back(specifier);
  }
  return out;
}

}  // namespace

// Letter case does not matter but the region does: EN-us counts as English, while en-GB gets 0
// like an unknown or empty code.
TEST(UiText, LocaleIndex) {
  const struct { const wchar_t* code; int index; } cases[] = {
      {L"zh-CN", 0}, {L"zh-TW", 1}, {L"ZH-hk", 2}, {L"en", 3}, {L"EN-us", 3}, {L"en-GB", 0}, {L"fr", 0}, {L"", 0}};
  for (const auto& c : cases) EXPECT_EQ(localeIndex(c.code), c.index) << c.code;
}

TEST(UiText, EveryLocaleWithItsFallbacks) {
  const struct { const wchar_t* locale; const wchar_t* key; std::wstring want; } cases[] = {
      {L"zh-CN", L"正在检查版本", L"正在检查版本"},
      {L"en", L"正在检查版本", L"Checking version"},
      {L"en", L"（预览）", L" (Preview)"},
      {L"en", L"Plain ASCII", L"Plain ASCII"},
      {L"zh-HK", L"正在检查版本", L"檢查緊版本"},
      {L"zh-HK", L"江湖公告", L"江湖公告"},  // kept as it is, out of the conversion
      // Rows the hand tables leave out come from the build-time conversion, with the
      // regions' own words, not from the system's character-by-character one.
      {L"zh-HK", L"标准版画质，必须安装", L"標準版畫質，必須安裝"},
      {L"zh-TW", L"这台电脑用不了 DX12，\n已自动改用 DX11", L"這台電腦不支援 DX12，\n已自動改用 DX11"},
      {L"zh-TW", L"正在检查版本", L"正在檢查版本"},
      {L"zh-TW", L"分辨率：", L"解析度："},
      {L"zh-TW", L"窗口模式", L"視窗模式"},
      {L"zh-TW", L"正在还原资源文件 %d/%d", L"正在還原資源檔案 %d/%d"},  // a hand row over a wrong one
      {L"zh-TW", L"不在表里的字", traditionalOf(L"不在表里的字")},
  };
  for (const auto& c : cases) {
    ScopedLocale locale(c.locale);
    EXPECT_EQ(uiText(c.key), c.want) << c.locale << " " << static_cast<int>(c.key[0]);
  }
  ScopedLocale locale(L"zh-TW");
  EXPECT_EQ(uiText(L"正在检查版本"), uiText(L"正在检查版本"));  // the cached pointer is stable
  EXPECT_EQ(uiText(L""), std::wstring());
}

TEST(UiText, MissingEnglishIsLoggedOncePerKey) {
  ScopedLocale locale(L"en");
  LogWatch watch;
  // The std::wstring makes this compare characters; EXPECT_EQ on two wide pointers would compare
  // addresses.
  EXPECT_EQ(uiText(L"没有英文的键"), std::wstring(L"没有英文的键"));
  uiText(L"没有英文的键");
  uiText(L"ASCII only key");
  uiText(L"另一个键");
  // Four lookups give two messages: the repeated key stays silent, and so does the ASCII key,
  // which needs no translation.
  const std::vector<std::string> want = {"p1038l: no English for: 没有英文的键", "p1038l: no English for: 另一个键"};
  EXPECT_EQ(watch.messages(), want);
}

TEST(UiText, TablesAreCompleteAndKeepEveryFormatSpecifier) {
  EXPECT_EQ(kEnglishTextsCount, 137u);
  EXPECT_EQ(kHongKongTextsCount, 101u);
  EXPECT_EQ(kTaiwanTextsCount, 70u);
  const struct { const UiTextRow* rows; size_t count; } tables[] = {
      {kEnglishTexts, kEnglishTextsCount}, {kHongKongTexts, kHongKongTextsCount}, {kTaiwanTexts, kTaiwanTextsCount},
      {kHongKongConverted, kHongKongConvertedCount}, {kTaiwanConverted, kTaiwanConvertedCount}};
  for (const auto& table : tables)
    for (size_t i = 0; i < table.count; ++i) {
      // printf takes its arguments by position, so a translation that drops, adds or swaps a
      // conversion would read the wrong ones.
      EXPECT_EQ(specifiers(table.rows[i].key), specifiers(table.rows[i].text)) << i;
      // Every translated key is a key of the full (English) table.
      const bool known = std::any_of(kEnglishTexts, kEnglishTexts + kEnglishTextsCount,
                                     [&](const UiTextRow& r) { return std::wstring(r.key) == table.rows[i].key; });
      EXPECT_TRUE(known) << i;
    }
}

// A Chinese key needs a row in the hand table or the converted table of both regions. Without one
// the text would depend on the system's conversion, which lacks the regions' own words.
TEST(UiText, EveryBuiltInTextIsTraditionalWithoutTheSystem) {
  auto listed = [](const UiTextRow* rows, size_t count, const wchar_t* key) {
    return std::any_of(rows, rows + count, [&](const UiTextRow& r) { return std::wstring(r.key) == key; });
  };
  for (size_t i = 0; i < kEnglishTextsCount; ++i) {
    const wchar_t* key = kEnglishTexts[i].key;
    // The CJK blocks begin at U+2E80; a key with no character from there on has nothing to
    // convert.
    if (std::none_of(key, key + wcslen(key), [](wchar_t c) { return c >= 0x2E80; })) continue;
    EXPECT_TRUE(listed(kTaiwanTexts, kTaiwanTextsCount, key) || listed(kTaiwanConverted, kTaiwanConvertedCount, key)) << i;
    EXPECT_TRUE(listed(kHongKongTexts, kHongKongTextsCount, key) ||
                listed(kHongKongConverted, kHongKongConvertedCount, key)) << i;
  }
}

TEST(StatusLine, EveryCodeInEnglishAndChinese) {
  // Code 13 turns 1536 into 1536 / 1024 = 1.5 MiB, code 8 keeps just the name after the last
  // slash, and 14 and -1, which have no text, give an empty line.
  const struct { int code, a, b; const char* text; const wchar_t* zh; const wchar_t* en; } cases[] = {
      {0, 0, 0, "", L"正在检查版本", L"Checking version"},
      {1, 0, 0, "", L"无法连接更新服务器", L"Cannot reach the update server"},
      {2, 0, 0, "", L"更新清单无效，暂时无法更新", L"Invalid update list; cannot update right now"},
      {3, 0, 0, "", L"正在更新登录器", L"Updating the launcher"},
      {4, 0, 0, "", L"正在校验文件", L"Verifying files"},
      {5, 0, 0, "", L"请先关闭游戏再更新", L"Close the game before updating"},
      {6, 3, 40, "", L"正在下载 3/40", L"Downloading 3/40"},
      {7, 0, 0, "", L"更新完成", L"Updated"},
      {8, 0, 0, "Data/Maps/地图.dat", L"更新失败：地图.dat", L"Update failed: 地图.dat"},
      {8, 0, 0, "readme.txt", L"更新失败：readme.txt", L"Update failed: readme.txt"},
      {9, 0, 0, "", L"登录器更新失败", L"Launcher update failed"},
      {10, 1, 2, "", L"正在整理资源 1/2", L"Organizing files 1/2"},
      {11, 0, 0, "", L"正在整理资源包", L"Organizing resource packs"},
      {12, 5, 9, "", L"正在还原资源文件 5/9", L"Restoring files 5/9"},
      {13, 1536, 0, "", L"磁盘空间不够：还差 1.5 MiB", L"Not enough disk space: 1.5 MiB more needed"},  // a in KiB
      {14, 0, 0, "", L"", L""},
      {-1, 0, 0, "", L"", L""},
  };
  for (const auto& c : cases) {
    UpdateProgress p;
    p.statusCode = static_cast<UpdateStatus>(c.code);
    p.statusA = c.a;
    p.statusB = c.b;
    p.statusText = c.text;
    {
      ScopedLocale locale(L"zh-CN");
      EXPECT_EQ(statusLine(p), c.zh) << c.code;
    }
    ScopedLocale locale(L"en");
    EXPECT_EQ(statusLine(p), c.en) << c.code;
  }
}
