// Display modes under wine: the screen list through the caller's reader, the marks in the
// two INI files, and the refresh sequence with modes so small that every screen fits them.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "base/files.h"
#include "base/process.h"
#include "ini/graphics_ini.h"
#include "ini/ini_test_util.h"
#include "launch/display_modes.h"
#include "support/standin_process.h"
#include "support/test_support.h"

namespace {

std::string show(const std::vector<ScreenMode>& modes) {
  std::string out;
  for (const ScreenMode& m : modes)
    out += std::to_string(m.index) + ":" + std::to_string(m.width) + "x" + std::to_string(m.height) + " ";
  return out;
}

int iniInt(const std::wstring& file, const wchar_t* section, const wchar_t* key, int fallback = -7) {
  return static_cast<int>(GetPrivateProfileIntW(section, key, fallback, file.c_str()));
}

const char kDpiLine[] =
    "DPI (b4a p556): [Graphics] DpiMigrated=1 written - the size was picked in this launcher (physical pixels)";

}  // namespace

TEST(DisplayModes, TheScreenListComesThroughTheReaderOrFallsBack) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  struct Case {
    bool readable;
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      {true, "17 1280 720\nx\n18 0 800", "17:1280x720 "},
      {true, "", "2:1024x768 "},
      {true, "x\ny\n", "2:1024x768 "},
      {false, "9 1920 1080", "2:1024x768 "},
  };
  for (const Case& c : cases) {
    LogWatch log;
    std::wstring askedPath;
    uint64_t askedLimit = 0;
    const GameFileReader reader = [&](const std::wstring& path, std::string& bytes, uint64_t limit) {
      askedPath = path;
      askedLimit = limit;
      bytes = c.bytes;
      return c.readable;
    };
    EXPECT_EQ(show(readScreenList(reader)), c.expected) << c.bytes;
    EXPECT_EQ(askedPath, dir.file(L"PrintScreenList.txt"));
    EXPECT_EQ(askedLimit, 262144u);
    EXPECT_EQ(log.has("PrintScreenList.txt missing or empty; using 2 = 1024x768"), c.expected == "2:1024x768 ");
  }
  // With a reader that keeps the limit, a file one byte over it falls back.
  const GameFileReader whole = [](const std::wstring& path, std::string& bytes, uint64_t limit) {
    return readWholeFile(path, bytes, limit);
  };
  std::string big = "5 800 600\n";
  big.resize(262144, ' ');
  ASSERT_TRUE(writeBytes(dir.file(L"PrintScreenList.txt"), big));
  EXPECT_EQ(show(readScreenList(whole)), "5:800x600 ");
  ASSERT_TRUE(writeBytes(dir.file(L"PrintScreenList.txt"), big + " "));
  EXPECT_EQ(show(readScreenList(whole)), "2:1024x768 ");
}

TEST(DisplayModes, TheDpiMarkIsWrittenOnceAndOnlyIntoAnExistingFile) {
  struct Case {
    const char* ini;  // null: no file
    int after;
    bool logged;
  };
  const Case cases[] = {
      {nullptr, -7, false},
      {"[Graphics]\r\nWidth=1\r\n", 1, true},
      {"[Graphics]\r\nDpiMigrated=0\r\n", 1, true},
      {"[Graphics]\r\nDpiMigrated=1\r\n", 1, false},
      {"[Graphics]\r\nDpiMigrated=2\r\n", 2, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ScopedBaseDir base(dir.path());
    const std::wstring ini = dir.file(L"Ini\\KVGraphics.ini");
    if (c.ini) {
      ASSERT_TRUE(ensureParentDir(ini));
      ASSERT_TRUE(writeBytes(ini, c.ini));
    }
    LogWatch log;
    markDpiMigrated();
    EXPECT_EQ(fileExists(ini), c.ini != nullptr);
    EXPECT_EQ(iniInt(ini, L"Graphics", L"DpiMigrated"), c.after) << (c.ini ? c.ini : "none");
    EXPECT_EQ(log.has(kDpiLine), c.logged);
  }
}

TEST(DisplayModes, TheDpiMarkWaitsForTheGraphicsIniLock) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  const std::wstring ini = dir.file(L"Ini\\KVGraphics.ini");
  ASSERT_TRUE(ensureParentDir(ini));
  ASSERT_TRUE(writeBytes(ini, "[Graphics]\r\nDpiMigrated=0\r\n"));
  std::atomic<bool> done{false};
  std::thread marker;
  {
    GraphicsIniLockHold hold;  // as the update's merge of the file does
    marker = std::thread([&] {
      markDpiMigrated();
      done = true;
    });
    // Bounded: the mark must not land while the lock is held.
    EXPECT_FALSE(pollUntil([&] { return done.load(); }, 300));
    EXPECT_EQ(iniInt(ini, L"Graphics", L"DpiMigrated"), 0);
  }
  EXPECT_TRUE(pollUntil([&] { return done.load(); }, 10000));
  marker.join();
  EXPECT_EQ(iniInt(ini, L"Graphics", L"DpiMigrated"), 1);
}

TEST(DisplayModes, NewInstallFittedAndTheDisplayChoice) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  const std::wstring settings = dir.file(L"KVLauncher.ini");
  EXPECT_TRUE(isNewInstall());
  ASSERT_TRUE(writeBytes(dir.file(L"AutopatchOption.opt"), "1\r\n2\r\n"));
  EXPECT_FALSE(isNewInstall());
  DeleteFileW(dir.file(L"AutopatchOption.opt").c_str());
  markFitted();
  EXPECT_EQ(iniInt(settings, L"Display", L"Fitted"), 1);
  EXPECT_FALSE(isNewInstall());

  const std::wstring ini = dir.file(L"Ini\\KVGraphics.ini");
  ASSERT_TRUE(ensureParentDir(ini));
  const std::vector<ScreenMode> list = {{4, 800, 600}, {9, 1920, 1080}};
  struct Case {
    int selected;
    bool windowed, preview;
    int index, window, dpi;
  };
  const Case cases[] = {
      {1, false, false, 9, 0, 1},
      {0, true, false, 4, 1, 1},
      {2, false, false, -7, -7, 1},  // no valid entry: only the DPI mark
      {-1, false, false, -7, -7, 1},
      {1, true, true, -7, -7, -7},  // preview writes nothing
  };
  for (const Case& c : cases) {
    DeleteFileW(settings.c_str());
    ASSERT_TRUE(writeBytes(ini, "[Graphics]\r\n"));
    previewMode = c.preview;
    saveDisplayChoice(list, c.selected, c.windowed);
    previewMode = false;
    EXPECT_EQ(iniInt(settings, L"Display", L"Index"), c.index) << c.selected;
    EXPECT_EQ(iniInt(settings, L"Display", L"Window"), c.window) << c.selected;
    EXPECT_EQ(iniInt(ini, L"Graphics", L"DpiMigrated"), c.dpi) << c.selected;
  }
}

// Modes of 1x1 and 2x2 fit every screen and work area and match no display setting, so the
// lists do not depend on the display the tests run on.
TEST(DisplayModes, RefreshGuessesOnceOnANewInstallAndKeepsThePlayersChoiceAfter) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  const std::wstring settings = dir.file(L"KVLauncher.ini");
  const GameFileReader reader = [](const std::wstring&, std::string& bytes, uint64_t) {
    bytes = "7 1 1\n8 2 2\n";
    return true;
  };
  struct Step {
    bool windowed, preview;
    std::optional<int32_t> selected;
    int position, savedIndex, fitted;
    bool guessed;
  };
  const Step steps[] = {
      {true, true, std::nullopt, 0, -7, -7, false},  // preview: index 2 missing, the first; no guess
      {true, false, std::nullopt, 1, 8, 1, true},    // the largest of no matching aspect: 2x2
      {true, false, 7, 0, 8, 1, false},              // guessed once only: the selection stays
      {false, false, std::nullopt, 0, 8, 1, false},  // Index=2 of no mode: the first
  };
  for (const Step& s : steps) {
    LogWatch log;
    const ModeRefresh r = refreshModes(s.selected, 2, s.windowed, s.preview, reader);
    EXPECT_EQ(show(r.screenList), "7:1x1 8:2x2 ");
    EXPECT_EQ(show(r.modeList), "7:1x1 8:2x2 ");
    EXPECT_EQ(r.selectedMode, s.position);
    EXPECT_EQ(iniInt(settings, L"Display", L"Index"), s.savedIndex);
    EXPECT_EQ(iniInt(settings, L"Display", L"Fitted"), s.fitted);
    EXPECT_EQ(log.has("window size (p783): a new install - screen "), s.guessed) << log.added();
    if (s.guessed) {
      EXPECT_TRUE(log.has(", window: 2x2 (index 8) picked")) << log.added();
    }
  }
  // A list of one mode is never guessed from.
  TempDir single;
  ScopedBaseDir singleBase(single.path());
  const GameFileReader one = [](const std::wstring&, std::string& bytes, uint64_t) {
    bytes = "7 1 1\n";
    return true;
  };
  EXPECT_EQ(refreshModes(std::nullopt, 2, true, false, one).selectedMode, 0);
  EXPECT_FALSE(fileExists(single.file(L"KVLauncher.ini")));
}
