// The language keys go through the system's INI writer, which under wine rewrites the whole
// file: expectations here read keys back, never compare bytes after a write.
#include <gtest/gtest.h>

#include "ini/language_keys.h"
#include "ini_test_util.h"

namespace {

std::wstring text(const std::wstring& file, const wchar_t* section, const wchar_t* key) {
  wchar_t buffer[64] = {};
  GetPrivateProfileStringW(section, key, L"<none>", buffer, 64, file.c_str());
  return buffer;
}

}  // namespace

// The table fixes how a given locale is stored: en-US and EN both become en, while an unknown or
// empty one becomes zh-CN. TextTraditional is 1 for zh-TW alone, so zh-HK gets 0.
TEST(LanguageKeys, EveryLocaleWithTheGraphicsKeys) {
  struct Case {
    const wchar_t* given;
    const wchar_t* stored;
    const wchar_t* traditional;
  } cases[] = {
      {L"zh-CN", L"zh-CN", L"0"}, {L"zh-TW", L"zh-TW", L"1"}, {L"zh-HK", L"zh-HK", L"0"},
      {L"en", L"en", L"0"},       {L"en-US", L"en", L"0"},    {L"EN", L"en", L"0"},
      {L"xx-YY", L"zh-CN", L"0"}, {L"", L"zh-CN", L"0"},
  };
  TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(wideToUtf8(c.given));
    // A new file for each case (graphics1.ini, graphics2.ini and so on), so keys left by an
    // earlier case cannot satisfy a later check.
    const std::wstring file = dir.file(L"graphics" + std::to_wstring(++n) + L".ini");
    ASSERT_TRUE(writeBytes(file, "[Graphics]\r\nKeepSetting=77\r\n[Other]\r\nKeep=88\r\n"));
    EXPECT_TRUE(writeLanguageKeys(file, c.given, true));
    EXPECT_EQ(text(file, L"Language", L"Locale"), c.stored);
    EXPECT_EQ(text(file, L"Graphics", L"TextCodePage"), L"936");
    EXPECT_EQ(text(file, L"Graphics", L"TextTraditional"), c.traditional);
    EXPECT_EQ(text(file, L"Graphics", L"KeepSetting"), L"77");
    EXPECT_EQ(text(file, L"Other", L"Keep"), L"88");
  }
}

TEST(LanguageKeys, LauncherSettingsGetOnlyTheLocale) {
  TempDir dir;
  const std::wstring file = dir.file(L"KVLauncher.ini");
  ASSERT_TRUE(writeBytes(file, "[Server]\r\nHost=127.0.0.1\r\n[Display]\r\nIndex=17\r\n"));
  EXPECT_TRUE(writeLanguageKeys(file, L"zh-HK", false));
  EXPECT_EQ(text(file, L"Language", L"Locale"), L"zh-HK");
  EXPECT_EQ(text(file, L"Display", L"Index"), L"17");
  EXPECT_EQ(text(file, L"Server", L"Host"), L"127.0.0.1");
  EXPECT_EQ(text(file, L"Graphics", L"TextCodePage"), L"<none>");
  EXPECT_EQ(text(file, L"Graphics", L"TextTraditional"), L"<none>");
}

TEST(LanguageKeys, TheFolderIsMade) {
  TempDir dir;
  const std::wstring file = dir.file(L"New\\Ini\\a.ini");
  EXPECT_TRUE(writeLanguageKeys(file, L"zh-TW", true));
  EXPECT_EQ(text(file, L"Graphics", L"TextTraditional"), L"1");
  // A plain file takes the name the path needs as a folder, so the parent folders cannot be made
  // and the write has to fail.
  ASSERT_TRUE(writeBytes(dir.file(L"file"), "x"));
  EXPECT_FALSE(writeLanguageKeys(dir.file(L"file\\Ini\\a.ini"), L"en", true));
  // The failed call must leave its reason in the thread's last error, so keep other system calls
  // from coming between.
  EXPECT_NE(GetLastError(), 0u);
}

// Letter case is ignored, and -1 means no pack, which zh-CN and zh-TW get just like the unknown
// fr.
TEST(LanguageKeys, VoicePackForLanguage) {
  struct Case {
    const wchar_t* locale;
    int pack;
  } cases[] = {
      {L"zh-HK", 0}, {L"ZH-hk", 0}, {L"en", 1},    {L"en-us", 1},
      {L"EN", 1},    {L"zh-TW", -1}, {L"zh-CN", -1}, {L"fr", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(voicePackForLanguage(c.locale), c.pack) << wideToUtf8(c.locale);
}
