// The DX11 option under wine (Windows 10 unless a test folder pretends otherwise; the tests
// named Win7 run on Windows 7): the state read from the two INI files, the running-client
// check, and the choice written back.
#include <gtest/gtest.h>
#include <windows.h>

#include "base/files.h"
#include "base/process.h"
#include "ini/ini_test_util.h"
#include "launch/dx11_option.h"
#include "support/dx11_flags.h"
#include "support/standin_process.h"
#include "support/test_support.h"

namespace {

class Dx11Folder {
 public:
  // Only the Ini folder is made here, not the INI files, so a test can still start without
  // KVGraphics.ini.
  Dx11Folder() : base_(dir_.path()) { ensureParentDir(graphics()); }
  std::wstring graphics() const { return dir_.file(L"Ini\\KVGraphics.ini"); }
  std::wstring record() const { return dir_.file(L"Ini\\KVGfxApi.ini"); }
  std::wstring settings() const { return dir_.file(L"KVLauncher.ini"); }
  const TempDir& dir() const { return dir_; }
  // Replaces the whole settings file, so anything a test put there before is lost.
  void pretend(int major) {
    writeBytes(settings(), "[Launcher]\r\nLocalTest=1\r\nGfxOsTest=" + std::to_string(major) + "\r\n");
  }

 private:
  // Must stay declared before base_: members are built in this order, and base_ takes its path
  // from dir_. Destruction runs in reverse, so base_ goes first.
  TempDir dir_;
  ScopedBaseDir base_;
};


// The API returns an unsigned value; the cast turns the fallback back into -7, which tells a
// missing key from a stored 0.
int iniInt(const std::wstring& file, const wchar_t* key, int fallback = -7) {
  return static_cast<int>(GetPrivateProfileIntW(L"Graphics", key, fallback, file.c_str()));
}

// A pretend value of 0 is written to the settings but expected to act like no setting at all: the
// real Windows version then decides.
struct LockCase {
  bool testFolder;
  int pretend;  // -1: no setting
  bool locked;
};

// Returns void because ASSERT_TRUE needs that. A failed ASSERT_TRUE leaves only this helper,
// skipping the remaining cases.
template <size_t N>
void expectLocks(const LockCase (&cases)[N]) {
  for (const LockCase& c : cases) {
    Dx11Folder f;
    if (c.pretend >= 0) f.pretend(c.pretend);
    ASSERT_TRUE(writeBytes(f.graphics(), "[Graphics]\r\nGfxApi=0\r\n"));
    LogWatch log;
    const Dx11State s = refreshDx11Option(c.testFolder);
    EXPECT_EQ(s.locked, c.locked) << c.testFolder << " " << c.pretend;
    if (c.locked) {
      // The file says GfxApi=0, yet a locked box must show as both ticked and saved: the lock
      // outranks the stored choice.
      EXPECT_TRUE(s.tick && s.saved);
      // The logged major is the pretended one only if it is above 0 and the folder is a test
      // folder. Otherwise it is 6, the major version of Windows 7: {false, 10, true} ignores the
      // 10 and logs 6.
      EXPECT_TRUE(log.has(formatString("p955: DX11 box ticked and greyed (Windows major %d: DX11 only)",
                                       c.pretend > 0 && c.testFolder ? c.pretend : 6)))
          << log.added();
    }
  }
}

}  // namespace

// Windows 10 leaves the box free: only a test folder pretending Windows 7 locks it.
TEST(Dx11OptionFiles, TheVersionToPretendCountsOnlyInATestFolder) {
  const LockCase cases[] = {{true, 10, false}, {true, 6, true}, {true, 0, false}, {false, 6, false}, {true, -1, false}};
  expectLocks(cases);
}

// In the 32-bit Windows 7 prefix: the real Windows 7 locks the box unless a test folder
// pretends Windows 10.
TEST(Dx11OptionWin7, TheRealWindows7LocksTheBoxUnlessATestFolderPretends) {
  const LockCase cases[] = {{true, 10, false}, {true, 0, true}, {false, 10, true}, {true, -1, true}};
  expectLocks(cases);
}

TEST(Dx11OptionFiles, ATryWhoseGameStillRunsHereHasNotFailed) {
  Dx11Folder f;
  // Pretending 10 keeps the box free, so the flags below come from the record and not from the
  // version lock.
  f.pretend(10);
  ASSERT_TRUE(writeBytes(f.graphics(), "[Graphics]\r\nGfxApi=0\r\n"));
  const std::wstring client = copyStandinTo(f.dir().path());
  ASSERT_FALSE(client.empty());
  ASSERT_TRUE(writeBytes(f.dir().file(L"standin-hold.txt"), ""));
  ChildProcess game(client, L"");
  ASSERT_TRUE(game.started());
  // Another program that runs (this test) is not the game trying.
  struct Case {
    unsigned long pid;
    std::string flags;
    bool failed;
  };
  const Case cases[] = {
      {game.id(), "-", false},
      {GetCurrentProcessId(), "tick,saved,byGame,retry12", true},
      {0, "tick,saved,byGame,retry12", true},
  };
  for (const Case& c : cases) {
    // The record carries both outcomes: Auto=12 applies while the try may still succeed,
    // AutoIfFail=11 once it counts as failed.
    ASSERT_TRUE(writeBytes(f.record(), "[Try]\r\nApi=12\r\nStage=device\r\nPid=" + std::to_string(c.pid) +
                                           "\r\n[State]\r\nAuto=12\r\nAutoIfFail=11\r\nWhy=lastfail\r\n"));
    LogWatch log;
    EXPECT_EQ(dx11Flags(refreshDx11Option(true)), c.flags) << c.pid;
    // For pid 0 this gives "[Try] Api=12 Stage=device pid 0 did not get through; [State]
    // AutoIfFail=11".
    const std::string line = formatString("[Try] Api=12 Stage=device pid %lu%s; [State] %s", c.pid,
                                          c.failed ? " did not get through" : "", c.failed ? "AutoIfFail=11" : "Auto=12");
    EXPECT_TRUE(log.has(line)) << log.added();
  }
  DeleteFileW(f.dir().file(L"standin-hold.txt").c_str());
  EXPECT_EQ(game.waitExit(), 0u);
  // Once it has ended, the same record reads as a failed try.
  EXPECT_EQ(dx11Flags(refreshDx11Option(true)), "tick,saved,byGame,retry12");
}

TEST(Dx11OptionFiles, TheChoiceIsWrittenReadBackAndLogged) {
  struct Case {
    const char* before;
    bool ticked, retry12;
    int gfxApi, retry;
    const char* logged;
  };
  // A retry of -7 means the key must be gone. Ticking removes an old GfxApiRetry12=1, unticking
  // writes it only when retry12 is set, and with no file before (null) the save has to create one.
  const Case cases[] = {
      {"[Graphics]\r\nGfxApi=0\r\nGfxApiRetry12=1\r\n", true, false, 11, -7,
       "p955: the player ticked DX11 mode: [Graphics] GfxApi=11, GfxApiRetry12 removed - saved"},
      {"[Graphics]\r\nGfxApi=11\r\n", false, true, 0, 1,
       "p955: the player took off DX11 mode: [Graphics] GfxApi=0, GfxApiRetry12=1 (the game tries DX12 once) - saved"},
      {"[Graphics]\r\nGfxApi=11\r\n", false, false, 0, -7, "p955: the player took off DX11 mode: [Graphics] GfxApi=0 - saved"},
      {nullptr, true, false, 11, -7, "p955: the player ticked DX11 mode: [Graphics] GfxApi=11, GfxApiRetry12 removed - saved"},
  };
  for (const Case& c : cases) {
    Dx11Folder f;
    if (c.before) {
      ASSERT_TRUE(writeBytes(f.graphics(), c.before));
    }
    LogWatch log;
    EXPECT_TRUE(saveDx11Choice(c.ticked, c.retry12)) << c.logged;
    EXPECT_EQ(iniInt(f.graphics(), L"GfxApi"), c.gfxApi);
    EXPECT_EQ(iniInt(f.graphics(), L"GfxApiRetry12"), c.retry);
    EXPECT_TRUE(log.has(c.logged)) << log.added();
  }
}

TEST(Dx11OptionFiles, ASaveFailsInPreviewAndWithoutAnIniFolder) {
  Dx11Folder f;
  previewMode = true;
  EXPECT_FALSE(saveDx11Choice(true, false));
  // previewMode is global, so it is reset at once; left on, it would make the save below fail for
  // the wrong reason and carry over into later tests.
  previewMode = false;
  EXPECT_FALSE(fileExists(f.graphics()));

  TempDir blocked;
  // Takes over as base folder from the one f set. Being declared later, it is also destroyed
  // before f.
  ScopedBaseDir base(blocked.path());
  ASSERT_TRUE(writeBytes(blocked.file(L"Ini"), "a file where the folder goes"));
  LogWatch log;
  EXPECT_FALSE(saveDx11Choice(true, false));
  // 267 is the Windows error ERROR_DIRECTORY. The match ends at the bracket, so the text after it
  // may vary.
  EXPECT_TRUE(log.has("p955: cannot create the Ini folder: 267 (")) << log.added();
}
