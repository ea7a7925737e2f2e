// The game resources dialog's derived values, message line and Apply steps, from tables of
// reports and ticks.
#include <gtest/gtest.h>

#include "formats/resources_dialog_model.h"

namespace {

constexpr uint64_t kGiB = 1073741824ull, kMiB = 1048576ull;

// A report as the engine gives it: HD packs of 4.5, 3.4 and 0.9 GiB, voice packs of 35 and
// 43 MiB, all available.
DialogView reported(const char* hd = "000", const char* voice = "00") {
  DialogView v;
  v.received = true;
  v.info.hdValid = true;
  v.info.voiceValid = true;
  const uint64_t sizes[3] = {4896262619ull, 3686162022ull, 1014686204ull};
  const uint64_t replaced[3] = {838592364ull, 572304179ull, 246960619ull};
  for (int i = 0; i < 3; ++i) {
    v.info.hdSize[i] = sizes[i];
    v.info.hdReplacedSize[i] = replaced[i];
    v.info.hdInstalled[i] = hd[i] == '1';
  }
  v.info.voiceSize[0] = 36071014ull;
  v.info.voiceSize[1] = 44878028ull;
  for (int k = 0; k < 2; ++k) {
    v.info.voiceAvailable[k] = 200;
    v.info.voiceInstalled[k] = voice[k] == '1';
  }
  // Ticks start equal to what is installed, so a fresh view holds no change until a test calls
  // tick(). Cards 0 to 2 are the HD packs and 3 to 4 the voice packs, hence the c - 3.
  for (int c = 0; c < kDialogCards; ++c) v.ticks[c] = c < 3 ? hd[c] == '1' : voice[c - 3] == '1';
  v.freeBytes = 100 * kGiB;
  return v;
}

// Overwrites all five ticks in card order, so "00100" ticks HD3 and also unticks an installed HD1.
// Call it after reported(), which sets the ticks itself.
void tick(DialogView& v, const char* ticks) {
  for (int c = 0; c < kDialogCards; ++c) v.ticks[c] = ticks[c] == '1';
}

// Renders a line as the player would read it. Each pass replaces the first %s still present, so
// `first` fills the first gap and `second` the next; an argument without a gap is left out. A null
// key becomes "-", the tables' mark for an empty line.
std::wstring text(const DialogLine& l) {
  if (!l.key) return L"-";
  std::wstring s = l.key;
  for (const std::wstring* arg : {&l.first, &l.second}) {
    const size_t at = s.find(L"%s");
    if (at != std::wstring::npos) s.replace(at, 2, *arg);
  }
  return s;
}

}  // namespace

// The unit changes at a tenth of a GiB: 107374181 bytes is 102.4 MiB and shows 102M, one byte more
// shows 0.1G. 524287 bytes is just under half a MiB and would round to 0, yet shows 1M. 3715146711
// bytes is 3.46 GiB, so gigabytes round to the nearest tenth, not down.
TEST(ResourcesDialog, FormatSizeAtItsBoundaries) {
  const struct {
    uint64_t bytes;
    const wchar_t* shown;
  } cases[] = {
      {0, L"0.0G"},           {1, L"1M"},
      {524287, L"1M"},        {50 * kMiB, L"50M"},
      {107374181, L"102M"},   {107374182, L"0.1G"},
      {kGiB, L"1.0G"},        {3650722201ull, L"3.4G"},
      {3715146711ull, L"3.5G"}, {1100 * kGiB, L"1100.0G"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatSize(c.bytes), c.shown) << c.bytes;
}

TEST(ResourcesDialog, CardsFollowTheReportOrTheSavedChoice) {
  struct Case {
    const char* name;
    DialogView view;
    const char* shown;      // per card 0-4
    const char* enabled;
    const char* installed;
  };
  DialogView none;  // no report: the saved choices say HD2 and English
  none.hdChoice[1] = 1;
  none.voiceChoice[1] = 1;
  DialogView noHd = none;  // a report without HD facts
  noHd.received = true;
  // Each kind of pack falls back by itself: the HD cards still follow the report's 100, while the
  // voice cards take 10 from the saved choice, which gives "10010".
  DialogView noVoice = reported("100");
  noVoice.info.voiceValid = false;
  noVoice.voiceChoice[0] = 1;
  DialogView oneVoice = reported("000", "01");
  oneVoice.info.voiceAvailable[0] = 0;
  const Case cases[] = {
      {"nothing installed", reported(), "11111", "11111", "00000"},
      {"all HD", reported("111"), "11111", "11111", "11100"},
      {"a voice pack", reported("000", "10"), "11111", "11111", "00010"},
      {"no report", none, "11111", "00000", "01001"},
      {"report without HD facts", noHd, "11111", "00000", "01001"},
      {"no voice facts", noVoice, "11111", "11100", "10010"},
      {"Cantonese not for this client", oneVoice, "11101", "11101", "00001"},
  };
  for (const Case& c : cases) {
    for (int card = 0; card < kDialogCards; ++card) {
      EXPECT_EQ(cardShown(c.view, card), c.shown[card] == '1') << c.name << " card " << card;
      EXPECT_EQ(cardEnabled(c.view, card), c.enabled[card] == '1') << c.name << " card " << card;
      EXPECT_EQ(cardInstalled(c.view, card), c.installed[card] == '1') << c.name << " card " << card;
    }
  }
}

TEST(ResourcesDialog, BytesChangesAndApplyFromTicks) {
  struct Case {
    const char* name;
    const char* hd;
    const char* voice;
    const char* ticks;
    uint64_t freeBytes;
    bool changed;
    uint64_t download;
    uint64_t freed;
    bool apply;
  };
  // Dropping an HD pack frees its size less the replaced size, here 4057670255 bytes, because the
  // standard files return. A voice pack has no such deduction: dropping Cantonese frees its full
  // 36071014.
  const uint64_t hd2 = 3686162022ull, hd1Freed = 4896262619ull - 838592364ull;
  // In the 3.5 GiB row the pack fits but leaves 71934362 bytes, less than kSpaceMargin, so Apply
  // is refused; the next row has the exact sum and passes, so the limit is inclusive. HD1 can be
  // dropped with no free space, since nothing is downloaded.
  const Case cases[] = {
      {"untouched", "000", "00", "00000", 100 * kGiB, false, 0, 0, false},
      {"HD2 added", "000", "00", "01000", 100 * kGiB, true, hd2, 0, true},
      {"HD2 with 3.5 GiB free: the margin is missing", "000", "00", "01000", 3758096384ull, true, hd2, 0, false},
      {"HD2 with exactly pack and margin free", "000", "00", "01000", hd2 + kSpaceMargin, true, hd2, 0, true},
      {"HD1 dropped", "100", "00", "00000", 0, true, 0, hd1Freed, true},
      {"English added", "000", "00", "00001", 100 * kGiB, true, 44878028ull, 0, true},
      {"Cantonese dropped, HD3 added", "000", "10", "00100", 100 * kGiB, true, 1014686204ull, 36071014ull, true},
      {"all HD kept", "111", "11", "11111", 0, false, 0, 0, false},
  };
  for (const Case& c : cases) {
    DialogView v = reported(c.hd, c.voice);
    tick(v, c.ticks);
    v.freeBytes = c.freeBytes;
    EXPECT_EQ(resourcesChanged(v), c.changed) << c.name;
    EXPECT_EQ(downloadBytes(v), c.download) << c.name;
    // The margin is asked for only with a download; a removal alone requires 0 bytes.
    EXPECT_EQ(requiredBytes(v), c.download ? c.download + kSpaceMargin : 0) << c.name;
    EXPECT_EQ(freedBytes(v), c.freed) << c.name;
    EXPECT_EQ(canApply(v), c.apply) << c.name;
  }
}

// One view changes step by step, and each obstacle is lifted before the next is set, so every
// refusal in this first half has a single cause.
TEST(ResourcesDialog, ApplyNeedsTheReportAnIdleRunAndForDx11TheGraphicsIni) {
  DialogView v = reported();
  tick(v, "00100");
  EXPECT_TRUE(canApply(v));
  v.workerRunning = true;
  EXPECT_FALSE(canApply(v));
  v.workerRunning = false;
  v.dx11Changed = true;
  EXPECT_FALSE(canApply(v)) << "packs and DX11 together need the graphics INI";
  v.graphicsIniExists = true;
  EXPECT_TRUE(canApply(v));
  v.open = false;
  EXPECT_FALSE(canApply(v));

  DialogView dx11 = reported();  // the box alone: no report needed, a running update is fine
  dx11.received = false;
  dx11.workerRunning = true;
  dx11.dx11Changed = true;
  EXPECT_FALSE(canApply(dx11));
  dx11.graphicsIniExists = true;
  EXPECT_TRUE(canApply(dx11));
}

TEST(ResourcesDialog, MessageLineFirstMatchWins) {
  struct Case {
    const char* name;
    DialogView view;
    const wchar_t* line;
    LineColour colour;
  };
  auto with = [](DialogView v, const char* ticks) {
    tick(v, ticks);
    return v;
  };
  DialogView none;
  DialogView test = none;
  test.testFolder = true;
  DialogView preview = none;
  preview.preview = true;
  DialogView noHd = none;
  noHd.received = true;
  DialogView noHdVoiceTab = noHd;
  noHdVoiceTab.voiceTab = true;
  DialogView noVoice = reported();
  noVoice.info.voiceValid = false;
  noVoice.voiceTab = true;
  // The same running worker gives two lines: with HD2 ticked it blocks Apply and the line is pink,
  // while idleBusy has no change and gets the grey progress line.
  DialogView busy = with(reported(), "01000");
  busy.workerRunning = true;
  // The line names the shortage, not the download: HD2's 3686162022 bytes plus kSpaceMargin, less
  // the 3.5 GiB free, shows as 0.2G.
  DialogView tight = with(reported(), "01000");
  tight.freeBytes = 3758096384ull;
  DialogView idleBusy = reported();
  idleBusy.workerRunning = true;
  DialogView weakGpu = reported();
  weakGpu.gpuTierZero = true;
  DialogView weakGpuVoice = weakGpu;
  weakGpuVoice.voiceTab = true;
  // The test folder message belongs to the time before a report; with one in and nothing changed,
  // the line is empty.
  DialogView testReady = reported();
  testReady.testFolder = true;
  // The amounts follow from reported(): swapping HD1 for HD2 downloads 3686162022 bytes, 3.4G, and
  // frees 4057670255, 3.8G. Dropping HD3 frees 1014686204 - 246960619 = 767725585 bytes, 0.7G.
  // Dropping Cantonese frees 36071014 bytes, 34M.
  const Case cases[] = {
      {"test folder", test, L"测试目录：资源不在此处管理", LineColour::Grey},
      {"checking", none, L"正在检查更新，请稍候…", LineColour::Grey},
      {"preview", preview, L"预览模式：不检查更新", LineColour::Grey},
      {"no HD facts", noHd, L"这个客户端现在不能选择高清资源", LineColour::Pink},
      {"no HD facts, voice tab", noHdVoiceTab, L"这个客户端现在不能选择语音包", LineColour::Pink},
      {"no voice facts, voice tab", noVoice, L"这个客户端现在不能选择语音包", LineColour::Pink},
      {"update running", busy, L"正在更新，更新完成才能应用", LineColour::Pink},
      {"disk too small", tight, L"磁盘空间不够：还差 0.2G", LineColour::Pink},
      {"voice dropped, HD added", with(reported("000", "10"), "00100"), L"将下载 0.9G，删除后释放约 34M",
       LineColour::Pink},
      {"voice dropped", with(reported("000", "11"), "00010"), L"点「应用」删除，释放约 43M", LineColour::Pink},
      {"HD swapped", with(reported("100"), "01000"), L"将下载 3.4G，删掉的高清释放约 3.8G", LineColour::Pink},
      {"HD added", with(reported(), "00100"), L"点「应用」开始下载 0.9G，下完就能用", LineColour::Pink},
      {"HD dropped", with(reported("001"), "00000"), L"点「应用」换回标准版，释放约 0.7G", LineColour::Pink},
      {"nothing changed, update running", idleBusy, L"正在更新…", LineColour::Grey},
      {"weak GPU", weakGpu, L"你的显卡建议使用标准版", LineColour::Pink},
      {"weak GPU, voice tab", weakGpuVoice, L"-", LineColour::None},
      {"test folder with a report", testReady, L"-", LineColour::None},
  };
  for (const Case& c : cases) {
    const DialogLine l = messageLine(c.view);
    EXPECT_EQ(text(l), c.line) << c.name;
    EXPECT_EQ(l.colour, c.colour) << c.name;
  }
}

TEST(ResourcesDialog, UntouchedTicksFollowALateReport) {
  // Opened before the first report: nothing is known, every tick is clear.
  DialogView v;
  // A set flag marks a tick as the player's own; seedTicks() may overwrite only the ticks whose
  // flag is clear.
  bool touched[kDialogCards] = {false, false, false, false, false};
  seedTicks(v, touched);
  EXPECT_STREQ(infoWord(v), "not yet");
  // The player ticks HD3; then the report says HD1 and English are installed.
  v.ticks[2] = 1;
  touched[2] = true;
  const DialogView late = reported("100", "01");
  v.received = true;
  v.info = late.info;
  EXPECT_GT(freedBytes(v), 0u) << "unseeded, the installed packs would be dropped";
  seedTicks(v, touched);
  EXPECT_STREQ(infoWord(v), "ready");
  // Cards 0 and 4 are now ticked from the report, card 2 keeps the player's tick, and 1 and 3 stay
  // clear. So nothing is freed and only HD3 is downloaded.
  for (int c = 0; c < kDialogCards; ++c) EXPECT_EQ(v.ticks[c], c == 0 || c == 2 || c == 4 ? 1 : 0) << c;
  EXPECT_EQ(freedBytes(v), 0u);
  EXPECT_EQ(downloadBytes(v), v.info.hdSize[2]);
}

TEST(ResourcesDialog, ApplySteps) {
  struct Case {
    const char* name;
    DialogView view;
    bool run, saveDx11, resources, freeSpace, saveHd;
    // Per voice pack, -1 leaves it alone, 0 removes it and 1 adds it. freeSpace and saveHd concern
    // HD packs only: the row that removes Cantonese and adds English has both false.
    int voice0, voice1;
    const char* picked;
  };
  auto with = [](DialogView v, const char* ticks, bool dx11) {
    tick(v, ticks);
    v.dx11Changed = dx11;
    v.graphicsIniExists = true;
    return v;
  };
  // This view and noSpace both tick HD2, which would pass with room and without preview, so one
  // condition alone empties each plan.
  DialogView preview = with(reported(), "01000", false);
  preview.preview = true;
  DialogView noSpace = with(reported(), "01000", false);
  noSpace.freeBytes = 0;
  const Case cases[] = {
      {"DX11 only", with(reported("100"), "10000", true), true, true, false, false, false, -1, -1, ""},
      {"HD2 added, DX11 too", with(reported("100"), "11000", true), true, true, true, false, true, -1, -1,
       "the player picked HD1=1 HD2=1 HD3=0 (was 1 0 0)"},
      {"HD1 dropped, English added", with(reported("100", "10"), "00011", false), true, false, true, true, true, -1,
       1, "the player picked HD1=0 HD2=0 HD3=0 (was 1 0 0), free the space"},
      {"only voice changes", with(reported("000", "10"), "00001", false), true, false, true, false, false, 0, 1,
       "the player picked HD1=0 HD2=0 HD3=0 (was 0 0 0)"},
      {"preview", preview, false, false, false, false, false, -1, -1, ""},
      {"no room", noSpace, false, false, false, false, false, -1, -1, ""},
  };
  for (const Case& c : cases) {
    const ApplyPlan plan = planApply(c.view);
    EXPECT_EQ(plan.run, c.run) << c.name;
    EXPECT_EQ(plan.saveDx11, c.saveDx11) << c.name;
    EXPECT_EQ(plan.resources, c.resources) << c.name;
    EXPECT_EQ(plan.freeSpace, c.freeSpace) << c.name;
    EXPECT_EQ(plan.saveHd, c.saveHd) << c.name;
    EXPECT_EQ(plan.voice[0], c.voice0) << c.name;
    EXPECT_EQ(plan.voice[1], c.voice1) << c.name;
    if (plan.resources) {
      EXPECT_EQ(pickedLine(c.view, plan), c.picked) << c.name;
    }
  }
}

// The base card counts as shown and installed on both tabs. With HD1 and HD3 installed that makes
// 3 of 4. On the voice tab the unavailable Cantonese card is not counted as shown, so English and
// base make 2 of 2.
TEST(ResourcesDialog, TitleCountsTheBaseCard) {
  DialogView v = reported("101", "01");
  int installed = 0, shown = 0;
  installedCount(v, &installed, &shown);
  EXPECT_EQ(installed, 3);
  EXPECT_EQ(shown, 4);
  v.voiceTab = true;
  v.info.voiceAvailable[0] = 0;
  installedCount(v, &installed, &shown);
  EXPECT_EQ(installed, 2);
  EXPECT_EQ(shown, 2);
}
