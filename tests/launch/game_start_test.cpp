// The game start under wine with the stand-in client: the start argument, the path check
// with the client's marker, refusals, and the outcome the window turns into a box.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/handles.h"
#include "base/process.h"
#include "base/wintext.h"
#include "ini/graphics_ini.h"
#include "ini/ini_test_util.h"
#include "launch/game_start.h"
#include "support/standin_process.h"
#include "support/test_support.h"

namespace {

std::wstring binFile(const wchar_t* name) { return dirOfPath(standinBuildPath()) + L"\\" + name; }

// Gives the little-endian UTF-16 layout of ASCII text by putting a zero byte after each character:
// "ab" becomes 61 00 62 00. Characters outside ASCII would need a real conversion.
std::string utf16Bytes(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// A game folder (with a name of our choice) that is baseDir while the object lives.
class GameDir {
 public:
  // The comma expression creates the folder first and then yields its path, so the directory
  // already exists when ScopedBaseDir receives it.
  explicit GameDir(const std::wstring& name = L"game")
      : path_(root_.file(name)), base_((CreateDirectoryW(path_.c_str(), nullptr), path_)) {}
  std::wstring file(const std::wstring& relative) const { return path_ + L"\\" + relative; }
  std::wstring client() const { return file(L"RADideda-Vizadev.exe"); }
  // The client is a process of its own and may write its file after the launch call has returned,
  // hence the polling instead of a single check.
  bool started() const {
    return pollUntil([&] { return fileExists(file(L"standin-started.txt")); }, 20000);
  }

 private:
  // The order of these members matters: path_ is built from root_ and base_ from path_.
  // Destruction runs backwards, so base_ ends before the temporary folder does.
  TempDir root_;
  std::wstring path_;
  ScopedBaseDir base_;
};

}  // namespace

// Searches the built executables for the argument both as plain bytes and as UTF-16, since a wide
// literal would escape a search for the narrow text.
TEST(GameStart, TheStartArgumentIsBuiltAtRunTimeAndNeverStoredReadable) {
  const std::string expected = KV_TEST_START_ARGUMENT;
  ASSERT_EQ(expected.size(), 17u);
  EXPECT_EQ(wideToUtf8(gameStartArgument()), expected);
  // kvgame.exe links the game start; the launcher will once its window calls it.
  for (const wchar_t* exe : {L"kvgame.exe", L"KVLauncher.exe"}) {
    const std::string bytes = readBytes(binFile(exe));
    // An executable that could not be read would give no bytes and pass both searches, so a
    // minimum size is required first.
    ASSERT_GT(bytes.size(), 100000u) << wideToUtf8(exe);
    EXPECT_EQ(bytes.find(expected), std::string::npos) << wideToUtf8(exe);
    EXPECT_EQ(bytes.find(utf16Bytes(expected)), std::string::npos) << wideToUtf8(exe);
  }
  // The counter-check: a log text that is stored readable is found by the same search, so the
  // misses above mean something.
  EXPECT_NE(readBytes(binFile(L"kvgame.exe")).find("game started: pid"), std::string::npos);
}

// The file has two lines, each ended by CR LF: the flag as 0 or 1, then the number in decimal,
// with its sign when negative.
TEST(GameStart, OptionsFileText) {
  EXPECT_EQ(gameOptionsText(false, 2), std::string("0\r\n2\r\n", 6));
  EXPECT_EQ(gameOptionsText(true, 17), "1\r\n17\r\n");
  EXPECT_EQ(gameOptionsText(true, -3), "1\r\n-3\r\n");
}

TEST(GameStart, APathOutsideTheAnsiCodePageNeedsTheClientsMarker) {
  // With UTF-8 as the ANSI code page the folder name below would be representable and the first
  // case could not be refused.
  ASSERT_NE(GetACP(), static_cast<UINT>(CP_UTF8));
  struct Case {
    const wchar_t* build;
    bool padded;  // the marker put after 64 MiB of padding instead
    GameStartResult result;
  };
  // The folder is the same in each case and the client differs: the plain build is refused, while
  // a marker built in or appended at the far end lets it start.
  const Case cases[] = {
      {L"", false, GameStartResult::PathNotAnsi},
      {L"standin-path", false, GameStartResult::Started},
      {L"", true, GameStartResult::Started},
  };
  for (const Case& c : cases) {
    GameDir game(L"\u6E38\u620F");  // "游戏": not in code page 1252
    ASSERT_TRUE(CopyFileW(standinBuildPath(c.build).c_str(), game.client().c_str(), FALSE));
    if (c.padded) {
      // Append access makes each write land at the end of the file, so the image in front stays
      // intact and can still run.
      UniqueHandle f = openFile(game.client().c_str(), FILE_APPEND_DATA, 0, OPEN_EXISTING);
      ASSERT_TRUE(f);
      const std::string block(1 << 20, '\0');
      DWORD written = 0;
      // 65 blocks of 1 MiB put the marker beyond the first 64 MiB of the file, so a search that
      // stopped there would miss it.
      for (int i = 0; i < 65; ++i) ASSERT_TRUE(WriteFile(f.get(), block.data(), 1 << 20, &written, nullptr));
      ASSERT_TRUE(WriteFile(f.get(), "KVPATH-1", 8, &written, nullptr));
    }
    LogWatch log;
    // 99 is a value no case expects, so the later comparison with 0 shows that the call itself
    // sets the error.
    uint32_t error = 99;
    EXPECT_EQ(launchGameClient(true, 17, error), c.result) << wideToUtf8(c.build) << c.padded;
    EXPECT_EQ(error, 0u);
    const bool started = c.result == GameStartResult::Started;
    // A refused path leaves no options file, so the path check has to come before that file is
    // written.
    EXPECT_EQ(fileExists(game.file(L"AutopatchOption.opt")), started);
    EXPECT_EQ(log.has(formatString("game path not representable in the ANSI code page %u; the game exe handles it "
                                   "(KVPATH-1)",
                                   GetACP())),
              started);
    if (started) {
      EXPECT_TRUE(game.started());
    }
  }
}

// How much is left behind depends on the stage. A missing client is noticed before the options
// file is written; a file that the system rejects in CreateProcess fails after it, so there the
// options file exists.
TEST(GameStart, RefusalsWriteNothing) {
  struct Case {
    const char* what;
    std::string client;  // bytes; "<folder>" a folder, "<none>" nothing
    GameStartResult result;
    uint32_t error;
    bool optionsWritten;
    const char* logged;
  };
  const Case cases[] = {
      {"no client", "<none>", GameStartResult::ClientMissing, 0, false, nullptr},
      {"a folder", "<folder>", GameStartResult::ClientMissing, 0, false, nullptr},
      // Not images the header check sees as 64-bit: the system refuses them at the start.
      {"a truncated client", readBytes(standinBuildPath()).substr(0, 4096), GameStartResult::SystemUnsuitable,
       ERROR_BAD_EXE_FORMAT, true, "CreateProcess failed: 193 ("},
      {"a text file", std::string(3000, 'x'), GameStartResult::SystemUnsuitable, ERROR_BAD_EXE_FORMAT, true,
       "CreateProcess failed: 193 ("},
  };
  for (const Case& c : cases) {
    GameDir game;
    if (c.client == "<folder>") {
      ASSERT_TRUE(CreateDirectoryW(game.client().c_str(), nullptr));
    } else if (c.client != "<none>") {
      ASSERT_TRUE(writeBytes(game.client(), c.client));
    }
    LogWatch log;
    uint32_t error = 99;
    EXPECT_EQ(launchGameClient(false, 2, error), c.result) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(fileExists(game.file(L"AutopatchOption.opt")), c.optionsWritten) << c.what;
    // A null text means that the case has no particular log line to look for; the check against
    // "game started" still applies to it.
    if (c.logged) {
      EXPECT_TRUE(log.has(c.logged)) << c.what << "\n" << log.added();
    }
    EXPECT_FALSE(log.has("game started")) << c.what;
  }
}

// Runs in the 32-bit Windows 7 prefix (the tests named Win7); on 64-bit Windows 10 the same
// client starts (the end-to-end tests).
TEST(GameStartWin7, A64BitClientIsRefusedBeforeAnythingIsWritten) {
  GameDir game;
  ASSERT_TRUE(writeBytes(game.client(), readBytes(standinBuildPath(L"standin-x64"))));
  LogWatch log;
  uint32_t error = 99;
  EXPECT_EQ(launchGameClient(false, 2, error), GameStartResult::SystemUnsuitable);
  // The refusal comes from the launcher's own check and not from a failed system call, so the
  // error stays 0, unlike the 193 of a client refused by CreateProcess.
  EXPECT_EQ(error, 0u);
  EXPECT_FALSE(fileExists(game.file(L"AutopatchOption.opt")));
  EXPECT_TRUE(log.has("the 64-bit game cannot run on Windows 7 SP1 (build 7601, 32-bit)")) << log.added();
  EXPECT_FALSE(log.has("game started"));
}

// Each block has its own game folder and stops runGameStart at a different stage: preview,
// language, missing client, path. What is on disk afterwards shows how far it came.
TEST(GameStart, TheOutcomeNamesTheBoxAndWhatGoesIntoIt) {
  {
    GameDir game;
    previewMode = true;
    const GameStartOutcome preview = runGameStart([] { return applyLanguageToGameIni(L"zh-CN"); }, 2, true);
    // previewMode is a global that the following blocks also read, so it is reset before any
    // check.
    previewMode = false;
    EXPECT_FALSE(preview.started);
    EXPECT_TRUE(preview.information);
    EXPECT_EQ(std::wstring(preview.text), L"进入游戏按钮已就绪。\n当前为预览模式。");
    EXPECT_FALSE(fileExists(game.file(L"Ini")));
    EXPECT_FALSE(fileExists(game.file(L"KVLauncher.ini")));
  }
  {
    GameDir game;
    // A file named Ini blocks the folder of that name. The client is present, so the failure can
    // come from the language step alone.
    ASSERT_TRUE(writeBytes(game.file(L"Ini"), "a file where the folder goes"));
    ASSERT_TRUE(CopyFileW(standinBuildPath().c_str(), game.client().c_str(), FALSE));
    const GameStartOutcome failed = runGameStart([] { return applyLanguageToGameIni(L"zh-CN"); }, 2, true);
    EXPECT_TRUE(failed.languageFailed);
    EXPECT_EQ(failed.errorCode, static_cast<uint32_t>(ERROR_DIRECTORY));
    // The text keeps its %lu placeholder; the number travels separately in errorCode.
    EXPECT_EQ(std::wstring(failed.text), L"无法同步游戏语言设置（错误 %lu），请检查 Ini 目录是否可写。");
    EXPECT_FALSE(fileExists(game.file(L"AutopatchOption.opt")));
    EXPECT_FALSE(fileExists(game.file(L"KVLauncher.ini")));  // nothing saved
  }
  {
    GameDir game;
    const GameStartOutcome missing = runGameStart([] { return applyLanguageToGameIni(L"en"); }, 5, false);
    EXPECT_EQ(missing.result, GameStartResult::ClientMissing);
    EXPECT_EQ(std::wstring(missing.text), L"找不到游戏程序 RADideda-Vizadev.exe。");
    EXPECT_EQ(missing.textAfter, nullptr);
    // The fallbacks 0 and 9 differ from the expected 5 and 0, so a missing file or key cannot
    // pass. The settings are thus saved before the client is looked for.
    EXPECT_EQ(GetPrivateProfileIntW(L"Display", L"Index", 0, game.file(L"KVLauncher.ini").c_str()), 5u);
    EXPECT_EQ(GetPrivateProfileIntW(L"Display", L"Window", 9, game.file(L"KVLauncher.ini").c_str()), 0u);
  }
  {
    GameDir game(L"\u6E38\u620F");
    ASSERT_TRUE(CopyFileW(standinBuildPath().c_str(), game.client().c_str(), FALSE));
    LogWatch log;
    const GameStartOutcome path = runGameStart([] { return applyLanguageToGameIni(L"en"); }, 5, false);
    EXPECT_EQ(path.result, GameStartResult::PathNotAnsi);
    EXPECT_EQ(std::wstring(path.text), L"请把游戏放在纯英文路径下。\n\n当前路径：");
    // The text ends with a colon because the folder to show after it is delivered in detail.
    EXPECT_EQ(path.detail, baseDir);
    // The line break directly after the code page number excludes the longer message that is
    // logged when the marker is found.
    EXPECT_TRUE(log.has(formatString("game path not representable in the ANSI code page %u\r\n", GetACP())));
  }
}
