// The DX11 option's rules from tables of what the INI files and the system say.
#include <gtest/gtest.h>

#include "formats/dx11_state.h"
#include "support/dx11_flags.h"

namespace {

// A known Windows 10, where the box is not locked, so a test sees just the effect of the facts it
// sets itself.
Dx11Facts win10() {
  Dx11Facts f;
  f.osKnown = true;
  f.osMajor = 10;
  return f;
}


}  // namespace

TEST(Dx11Option, BeforeWindowsTenTheBoxIsTickedAndGreyed) {
  struct Case {
    bool known;
    uint32_t major;
    std::string flags;
  };
  // The lock needs a known version below 10. An unknown version has major 0 but must not lock the
  // box, so the known flag has to be looked at before the number.
  const Case cases[] = {{true, 6, "tick,saved,locked"}, {true, 5, "tick,saved,locked"}, {true, 10, "-"},
                        {false, 0, "-"}, {true, 11, "-"}};
  for (const Case& c : cases) {
    Dx11Facts f;
    f.osKnown = c.known;
    f.osMajor = c.major;
    // Nothing is forced in the INI, so a tick can come from the system version alone.
    f.gfxApi = 0;
    EXPECT_EQ(dx11Flags(decideDx11(f).state), c.flags) << c.major;
  }
  Dx11Facts seven;
  seven.osKnown = true;
  seven.osMajor = 6;
  seven.gfxApi = 0;
  // A locked box gets this short note without the INI values, since they play no part in the
  // decision.
  EXPECT_EQ(decideDx11(seven).note, "p955: DX11 box ticked and greyed (Windows major 6: DX11 only)");
}

TEST(Dx11Option, WhetherTheLastDx12TryGotThrough) {
  struct Case {
    int api;
    const char* stage;
    uint32_t pid;
    bool running;
    bool failed;
  };
  // A try has failed when it was for DX12, recorded a stage other than "ok" in either case, and is
  // no longer under way. An empty stage means no try was recorded. With pid 4242 still running,
  // "device" is just how far it has got; once the process is gone, the same stage is a failure.
  const Case cases[] = {
      {12, "device", 0, false, true}, {12, "ok", 0, false, false},    {12, "OK", 0, false, false},
      {12, "", 0, false, false},      {11, "device", 0, false, false}, {12, "device", 4242, true, false},
      {12, "device", 4242, false, true},  // ended, or could not be opened
      {12, "device", 0, true, true},      // no pid: nothing can be trying
  };
  for (const Case& c : cases) {
    Dx11Facts f = win10();
    f.tryApi = c.api;
    f.stage = c.stage;
    f.tryPid = c.pid;
    f.tryProcessRunning = c.running;
    EXPECT_EQ(dx11TryFailed(f), c.failed) << c.api << " " << c.stage << " " << c.pid;
  }
}

TEST(Dx11Option, TheStateFromTheGraphicsIniAndTheGamesRecord) {
  struct Case {
    const char* what;
    int gfxApi, retry12;
    const char* stage;  // of a DX12 try
    const char* why;
    int autoApi, autoIfFail;
    std::string flags;
    const char* note;
  };
  // GfxApi=11 wins over the rest and counts as the player's choice. Otherwise the settled value
  // decides: AutoIfFail after a failed try, else Auto. So "settled on 11" ticks the box although
  // Auto is 12, and "settled on 12" ignores an AutoIfFail of 11. A requested retry or the reason
  // WIN7 keeps the box unticked even when the value is 11; for WIN7 the note then shows 12. A tick
  // by the game offers a DX12 retry unless the probe ruled DX12 out.
  const Case cases[] = {
      {"nothing recorded", 0, 0, "", "", 12, 12, "-",
       "p955: DX11 box not ticked (GfxApi=0 GfxApiRetry12=0; [Try] Api=12 Stage= pid 0; [State] Auto=12 Why=)"},
      {"the player forced DX11", 11, 0, "ok", "", 12, 12, "tick,saved",
       "p955: DX11 box ticked (GfxApi=11 GfxApiRetry12=0; [Try] Api=12 Stage=ok pid 0; [State] Auto=12 Why=)"},
      {"settled on 11 after a failed try", 0, 0, "device", "lastfail", 12, 11, "tick,saved,byGame,retry12",
       "p955: DX11 box ticked (the game's own choice) (GfxApi=0 GfxApiRetry12=0; [Try] Api=12 Stage=device pid 0 "
       "did not get through; [State] AutoIfFail=11 Why=lastfail)"},
      {"the probe says no DX12", 0, 0, "ok", "probe", 11, 12, "tick,saved,byGame,probe", nullptr},
      {"remembered", 0, 0, "ok", "Remembered", 11, 12, "tick,saved,byGame,retry12", nullptr},
      {"win7 never ticks by itself", 0, 0, "device", "WIN7", 11, 11, "-",
       "p955: DX11 box not ticked (GfxApi=0 GfxApiRetry12=0; [Try] Api=12 Stage=device pid 0 did not get "
       "through; [State] AutoIfFail=12 Why=WIN7)"},
      {"a retry asked for", 0, 1, "ok", "lastfail", 11, 12, "retry12", nullptr},
      {"a retry asked for, forced anyway", 11, 1, "ok", "", 11, 12, "tick,saved,retry12", nullptr},
      {"settled on 12", 0, 0, "ok", "probe", 12, 11, "-", nullptr},
      {"a settled value other than 11 counts as 12", 0, 0, "ok", "", 9, 11, "-", nullptr},
  };
  for (const Case& c : cases) {
    Dx11Facts f = win10();
    f.gfxApi = c.gfxApi;
    f.gfxApiRetry12 = c.retry12;
    // The pid keeps its default, shown as 0 in the notes, so a stage other than "ok" counts as a
    // failed try and not as one still running.
    f.tryApi = 12;
    f.stage = c.stage;
    f.why = c.why;
    f.autoApi = c.autoApi;
    f.autoIfFailApi = c.autoIfFail;
    const Dx11Decision d = decideDx11(f);
    EXPECT_EQ(dx11Flags(d.state), c.flags) << c.what;
    // Rows without a note check the flags alone.
    if (c.note) {
      EXPECT_EQ(d.note, c.note) << c.what;
    }
  }
}

TEST(Dx11Option, TheNoteUnderTheBox) {
  Dx11State locked;
  // tick is what the box shows and saved is what is stored. The states below are copies with a
  // field or two changed; where the two differ, the player has an unsaved change.
  locked.locked = locked.tick = locked.saved = true;
  Dx11State ticked;
  ticked.tick = ticked.saved = true;
  Dx11State changedOn = ticked;
  changedOn.saved = false;
  Dx11State off;
  Dx11State changedOff = off;
  changedOff.saved = true;
  Dx11State probe = ticked;
  probe.byGame = probe.probe = true;
  Dx11State byGame = ticked;
  byGame.byGame = true;
  Dx11State byGameUnticked = byGame;
  byGameUnticked.tick = false;
  struct Case {
    Dx11State state;
    Dx11Note note;
    bool iniExists;
    const wchar_t* text;
    int red;
  };
  // The rows fix which text wins when several could apply. The locked text beats even a failed
  // save, and a failed save beats the advice for a ticked box. A missing INI matters for an
  // unsaved tick, which has to wait for the update, but not for a saved one. The byGame text is
  // for a ticked box: once unticked, there is none.
  const Case cases[] = {
      {locked, Dx11Note::SaveFailed, false, L"Win7 / Win8 只能用 DX11", 200},
      {ticked, Dx11Note::SaveFailed, true, L"保存失败，请检查安装目录\n是否可以写入", 236},
      {changedOn, Dx11Note::None, false, L"正在更新，更新完成才能应用", 236},
      {changedOn, Dx11Note::None, true, L"能正常用 DX12 就别勾：\nDX11 人多时比 DX12 卡，\n也用不了 DLSS / XeSS", 240},
      {ticked, Dx11Note::Saved, true, L"已保存，下次进游戏生效", 120},
      {changedOff, Dx11Note::Saved, true, nullptr, 0},  // a change since the save hides the note
      {ticked, Dx11Note::None, false, L"能正常用 DX12 就别勾：\nDX11 人多时比 DX12 卡，\n也用不了 DLSS / XeSS", 240},
      {probe, Dx11Note::None, true, L"这台电脑用不了 DX12，\n已自动改用 DX11", 200},
      {byGame, Dx11Note::None, true, L"上次 DX12 没能正常启动，\n已自动改用 DX11；\n取消勾选可再试 DX12", 236},
      {byGameUnticked, Dx11Note::None, true, nullptr, 0},
      {off, Dx11Note::None, true, nullptr, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Dx11NoteText note = dx11NoteFor(c.state, c.note, c.iniExists);
    if (!c.text) {
      EXPECT_EQ(note.text, nullptr) << i;
      // Without a text there is no colour value to compare.
      continue;
    }
    // This must stop the test, because building a wstring from a null pointer is undefined.
    ASSERT_NE(note.text, nullptr) << i;
    // Comparing the two pointers directly would compare addresses, not the characters.
    EXPECT_EQ(std::wstring(note.text), c.text) << i;
    EXPECT_EQ(note.red, c.red) << i;
  }
  EXPECT_FALSE(dx11Changed(locked));
  // Ticked but not yet saved is a change; the locked state has both set alike and is none.
  EXPECT_TRUE(dx11Changed(changedOn));
}

TEST(Dx11Option, ASaveCountsWhenTheValuesReadBackAreTheOnesWritten) {
  struct Case {
    bool ticked, retry12;
    int gfxApiRead, retryRead;
    bool saved;
    const char* note;
  };
  // What must be read back depends on the choice. Ticking needs GfxApi 11 and the retry gone, even
  // when a retry was passed in, so a retry of 1 there means the save failed. Unticking needs
  // GfxApi 0, and the retry must read 1 just when one was asked for. A value of -1 matches neither
  // choice and counts as not saved.
  const Case cases[] = {
      {true, false, 11, 0, true, "p955: the player ticked DX11 mode: [Graphics] GfxApi=11, GfxApiRetry12 removed - saved"},
      {true, true, 11, 1, false, "p955: the player ticked DX11 mode: [Graphics] GfxApi=11, GfxApiRetry12 removed - NOT saved"},
      {false, false, 0, 0, true, "p955: the player took off DX11 mode: [Graphics] GfxApi=0 - saved"},
      {false, false, 0, 1, true, nullptr},  // a retry left from before is not this save's business
      {false, true, 0, 1, true,
       "p955: the player took off DX11 mode: [Graphics] GfxApi=0, GfxApiRetry12=1 (the game tries DX12 once) - saved"},
      {false, true, 0, 0, false, nullptr},
      {false, false, -1, 0, false, "p955: the player took off DX11 mode: [Graphics] GfxApi=-1 - NOT saved"},
      {true, false, 0, 0, false, nullptr},
  };
  for (const Case& c : cases) {
    const bool saved = dx11SaveReadBack(c.ticked, c.retry12, c.gfxApiRead, c.retryRead);
    EXPECT_EQ(saved, c.saved) << c.ticked << c.retry12 << c.gfxApiRead << c.retryRead;
    if (c.note) {
      // The note is given the result just computed, so its ending agrees with the value returned
      // above. It also prints the GfxApi read back when unticking, which is how -1 gets into the
      // text.
      EXPECT_EQ(dx11SaveNote(c.ticked, c.retry12, c.gfxApiRead, saved), c.note);
    }
  }
}
