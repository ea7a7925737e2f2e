#include <gtest/gtest.h>
#include <windows.h>

#include "app/command_line.h"

// The first argument picks the kind, without regard to case. Some switches also work with two
// dashes, and "/lnk-dir" needs a folder after it, or the ordinary window opens.
TEST(CommandLine, SwitchTable) {
  using A = std::vector<std::wstring>;
  struct Case { A args; StartKind kind; };
  const Case cases[] = {
      {{}, StartKind::Window},
      {{L"/update-only"}, StartKind::ConsoleUpdate},
      {{L"-update-only"}, StartKind::ConsoleUpdate},
      {{L"/UPDATE-Only"}, StartKind::ConsoleUpdate},
      {{L"--update-only"}, StartKind::Window},  // no two-dash form
      {{L"/update-only", L"--locale=en"}, StartKind::ConsoleUpdate},
      {{L"/repair"}, StartKind::ConsoleRepair},
      {{L"-REPAIR"}, StartKind::ConsoleRepair},
      {{L"/repair-all"}, StartKind::Window},
      {{L"/selftest-language"}, StartKind::LanguageSelfTest},
      {{L"--selftest-language"}, StartKind::LanguageSelfTest},
      {{L"-SELFTEST-LANGUAGE"}, StartKind::LanguageSelfTest},
      {{L"/selftest-ini"}, StartKind::IniSelfTest},
      {{L"--selftest-ini", L"x.ini"}, StartKind::IniSelfTest},
      {{L"/lnk-dir"}, StartKind::Window},
      {{L"/lnk-dir", L"C:\\A"}, StartKind::ShortcutTest},
      {{L"--lnk-dir", L"C:\\A"}, StartKind::ShortcutTest},
      {{L"--lnk-fix-admin"}, StartKind::ElevatedRepair},
      {{L"/lnk-fix-admin", L"x"}, StartKind::ElevatedRepair},
      {{L"/preview"}, StartKind::Preview},
      {{L"--preview"}, StartKind::Preview},
      {{L"/Preview"}, StartKind::Preview},
      {{L"update-only"}, StartKind::Window},
      {{L"/unknown"}, StartKind::Window},
      {{L""}, StartKind::Window},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Each wide character is cut down to a char, which is enough for the ASCII arguments here; the
    // text only labels a failure.
    for (const auto& a : c.args) shown += std::string(a.begin(), a.end()) + " ";
    EXPECT_EQ(static_cast<int>(chooseStartMode(c.args).kind), static_cast<int>(c.kind)) << shown;
  }
}

TEST(CommandLine, FurtherArguments) {
  EXPECT_EQ(firstArgumentOf({L"--LNK-Fix-Admin"}), L"/-lnk-fix-admin");
  EXPECT_EQ(firstArgumentOf({}), L"");

  StartMode ini = chooseStartMode({L"--selftest-ini", L"C:\\Ship\\KVGraphics.INI"});
  EXPECT_EQ(ini.iniPath, L"C:\\Ship\\KVGraphics.INI");
  EXPECT_EQ(chooseStartMode({L"/selftest-ini"}).iniPath, L"");

  // Later arguments keep their case and dashes.
  StartMode lnk = chooseStartMode({L"/LNK-DIR", L"C:\\One", L"-D:\\Two"});
  EXPECT_EQ(lnk.folders, (std::vector<std::wstring>{L"C:\\One", L"-D:\\Two"}));

  EXPECT_EQ(chooseStartMode({L"/preview", L"--locale=EN-us"}).locale, L"en");
  EXPECT_EQ(chooseStartMode({L"/preview", L"/locale=xx"}).locale, L"zh-CN");
  EXPECT_EQ(chooseStartMode({L"/preview", L"/LOCALE=zh-tw", L"--locale=zh-hk"}).locale, L"zh-HK");
  EXPECT_EQ(chooseStartMode({L"/preview", L"other"}).locale, L"");
  EXPECT_EQ(chooseStartMode({L"/update-only", L"--locale=en"}).locale, L"");

  // "/predownload" only after "/update-only", in either spelling of the switch.
  const std::pair<std::vector<std::wstring>, bool> predownload[] = {
      {{L"/update-only", L"/predownload"}, true},  {{L"/update-only", L"-PreDownload"}, true},
      {{L"/update-only"}, false},                  {{L"/update-only", L"predownload"}, false},
      {{L"/repair", L"/predownload"}, false},      {{L"/predownload", L"/update-only"}, false},
  };
  for (const auto& c : predownload) EXPECT_EQ(chooseStartMode(c.first).predownload, c.second) << c.first.size();
}

TEST(CommandLine, RelaunchMarkerIsTakenFromTheEnvironment) {
  const std::string digest(64, 'a');
  struct Case { std::wstring value; std::string marker; };
  // 127 characters are the longest marker accepted; at 128 the value is dropped whole, not cut
  // short.
  const Case cases[] = {
      {std::wstring(64, L'a'), digest},
      {std::wstring(127, L'b'), std::string(127, 'b')},
      {std::wstring(128, L'c'), ""},  // too long: an ordinary start
      {L"", ""},
  };
  for (const Case& c : cases) {
    // A null value deletes the variable, so the empty row tests a start without any marker.
    SetEnvironmentVariableW(L"KVLAUNCHER_RELAUNCH", c.value.empty() ? nullptr : c.value.c_str());
    EXPECT_EQ(takeRelaunchMarker(), c.marker);
    // The variable must be gone even when its value was refused. The last error is read straight
    // after the query, which sets it.
    EXPECT_EQ(GetEnvironmentVariableW(L"KVLAUNCHER_RELAUNCH", nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
  }
}
