// The display-mode rules over tables of display facts: no screen involved.
#include <gtest/gtest.h>

#include "formats/mode_pick.h"

namespace {

using Modes = std::vector<ScreenMode>;

std::string show(const Modes& modes) {
  std::string out;
  for (const ScreenMode& m : modes)
    out += std::to_string(m.index) + ":" + std::to_string(m.width) + "x" + std::to_string(m.height) + " ";
  return out;
}

const Modes kSample = {{1, 800, 600}, {2, 1024, 768}, {17, 1280, 720}, {5, 1600, 900}, {9, 1920, 1080},
                       {12, 2560, 1440}};

}  // namespace

TEST(ScreenList, LinesAreThreeNumbersWithAPositiveSize) {
  struct Case {
    const char* text;
    Modes expected;
  };
  const Case cases[] = {
      {"17 1280 720\nx\n18 0 800", {{17, 1280, 720}}},
      {"3 800 600\r\n  4\t1024 768 tail\n\n5 640\n", {{3, 800, 600}, {4, 1024, 768}}},
      {"-1 640 480\n6 -640 480\n+7 +800 600", {{-1, 640, 480}, {7, 800, 600}}},
      {"99999999999 640 480\n8 2147483647 1\n9 2147483648 1", {{8, 2147483647, 1}}},
      {"9 1920 1080\n1 800 600", {{9, 1920, 1080}, {1, 800, 600}}},  // file order, not sorted
      {"", {}},
      {"1 2 3x4", {{1, 2, 3}}},
      {"a 1 2\n1 b 2", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(show(parseScreenList(c.text)), show(c.expected)) << c.text;
}

TEST(WindowModes, TheLimitIsTheWorkAreaOrThePhysicalAreaLessTheFrame) {
  WindowAreaFacts plain;
  plain.workArea = {1366, 728};
  WindowLimit limit = windowLimit(plain);
  EXPECT_EQ(limit.size.width, 1366);
  EXPECT_EQ(limit.size.height, 728);
  EXPECT_EQ(limit.note, "");

  struct Case {
    PixelSize adjusted;
    int width, height;  // the limit
    const char* note;
  };
  const Case cases[] = {
      {{1022, 1045}, 2538, 1335,
       "window resolutions (b4a p553): physical work area 2560x1380 at 144 DPI, the frame 22x45: the client area "
       "at most 2538x1335"},
      // A frame below the least a real frame takes counts as 16 by 39.
      {{1004, 1020}, 2544, 1341,
       "window resolutions (b4a p553): physical work area 2560x1380 at 144 DPI, the frame 16x39: the client area "
       "at most 2544x1341"},
  };
  for (const Case& c : cases) {
    WindowAreaFacts facts = plain;
    facts.physicalRead = true;
    facts.physicalWorkArea = {2560, 1380};
    facts.dpi = 144;
    facts.adjustedFrame = c.adjusted;
    limit = windowLimit(facts);
    EXPECT_EQ(limit.size.width, c.width);
    EXPECT_EQ(limit.size.height, c.height);
    EXPECT_EQ(limit.note, c.note);
  }
}

TEST(WindowModes, EveryModeWithinTheLimitElseTheSmallestAlone) {
  const Modes three = {{2, 1024, 768}, {17, 1280, 720}, {9, 1920, 1080}};
  struct Case {
    Modes list;
    PixelSize limit;
    Modes expected;
  };
  const Case cases[] = {
      {three, {1366, 728}, {{17, 1280, 720}}},
      {three, {1280, 768}, {{2, 1024, 768}, {17, 1280, 720}}},  // the edges count as inside
      {three, {1920, 1080}, three},
      {three, {640, 480}, {{2, 1024, 768}}},  // below every mode: the smallest alone
      {{{4, 800, 600}, {3, 600, 800}, {5, 1024, 768}}, {100, 100}, {{4, 800, 600}}},  // first on a tie
  };
  for (const Case& c : cases) EXPECT_EQ(show(modesWithin(c.list, c.limit)), show(c.expected)) << show(c.list);
}

TEST(FullScreenModes, SizesTheDisplayOffersAtSixteenBitsOrMore) {
  struct Case {
    std::vector<DisplaySetting> display;
    Modes expected;
  };
  const Case cases[] = {
      {{{1024, 768, 8}, {1280, 720, 16}, {1920, 1080, 32}, {1920, 1080, 8}}, {{17, 1280, 720}, {9, 1920, 1080}}},
      {{{1024, 768, 8}, {800, 600, 4}}, kSample},  // nothing at 16 bits: the whole list
      {{}, kSample},
      {{{2560, 1440, 32}, {2560, 1440, 16}, {800, 600, 24}}, {{1, 800, 600}, {12, 2560, 1440}}},
  };
  for (const Case& c : cases) EXPECT_EQ(show(modesOfDisplay(kSample, c.display)), show(c.expected));
}

TEST(KeepPickedMode, AnEarlierPickStaysWhereTheFilePutsItWhenItFitsTheWorkArea) {
  const Modes screen = {{1, 800, 600}, {5, 1600, 900}, {3, 1280, 720}, {7, 1920, 1080}};
  const PixelSize work = {1600, 900};
  struct Case {
    Modes list;
    int32_t index;
    bool windowed;
    const PixelSize* workArea;
    Modes expected;
    bool logged;
  };
  const Case cases[] = {
      {{{1, 800, 600}, {3, 1280, 720}}, 5, true, &work, {{1, 800, 600}, {5, 1600, 900}, {3, 1280, 720}}, true},
      {{{3, 1280, 720}}, 1, true, &work, {{1, 800, 600}, {3, 1280, 720}}, true},  // nothing before it: the front
      {{{1, 800, 600}}, 7, true, &work, {{1, 800, 600}}, false},                  // does not fit the work area
      {{{1, 800, 600}}, 5, false, &work, {{1, 800, 600}}, false},                 // full screen
      {{{1, 800, 600}}, 5, true, nullptr, {{1, 800, 600}}, false},                // work area unreadable
      {{{1, 800, 600}}, 0, true, &work, {{1, 800, 600}}, false},                  // index not above 0
      {{{1, 800, 600}}, 42, true, &work, {{1, 800, 600}}, false},                 // not in the file
      {{{5, 1600, 900}}, 5, true, &work, {{5, 1600, 900}}, false},                // already offered
  };
  for (const Case& c : cases) {
    Modes list = c.list;
    const std::string note = keepPickedMode(screen, list, c.index, c.windowed, c.workArea);
    EXPECT_EQ(show(list), show(c.expected)) << c.index;
    EXPECT_EQ(!note.empty(), c.logged) << c.index;
  }
  Modes list = {{1, 800, 600}};
  EXPECT_EQ(keepPickedMode(screen, list, 5, true, &work),
            "window resolutions (b4a p556): index 5 1600x900 kept - picked before, not in the new list (the old "
            "list had it)");
}

TEST(PickMode, TheIndexThenTheLargestThatFitsThenIndexTwoThenTheFirst) {
  const Modes noTwo = {{1, 800, 600}, {17, 1280, 720}, {4, 1280, 720}};
  struct Case {
    Modes list;
    int32_t index, width, height;
    int expected;
  };
  const Case cases[] = {
      {{}, 2, 0, 0, -1},
      {kSample, 5, 0, 0, 3},
      {{{5, 800, 600}, {5, 1024, 768}}, 5, 1024, 768, 0},  // the first with the index
      {kSample, 99, 1700, 1000, 3},                         // largest within 1700x1000: 1600x900
      {kSample, 99, 1920, 1080, 4},
      {noTwo, 99, 1280, 720, 1},  // a tie in area: the first
      {kSample, 99, 700, 500, 1},  // nothing fits: index 2
      {kSample, 99, 0, 0, 1},      // no size: index 2
      {noTwo, 99, 0, 0, 0},        // no index 2: the first
      {noTwo, 99, 1920, -1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pickMode(c.list, c.index, c.width, c.height), c.expected)
        << c.index << " " << c.width << "x" << c.height << " in " << show(c.list);
}

TEST(NewInstall, OnlyWithoutAnOptionsFileAndBeforeTheFirstFit) {
  EXPECT_TRUE(isNewInstall(false, 0));
  EXPECT_FALSE(isNewInstall(true, 0));
  EXPECT_FALSE(isNewInstall(false, 1));
  EXPECT_FALSE(isNewInstall(true, 1));
  EXPECT_FALSE(isNewInstall(false, 7));
}

TEST(NewInstall, PicksTheScreenSizeOrTheLargestOfItsAspectRatio) {
  const Modes window = {{1, 800, 600}, {17, 1280, 720}, {5, 1600, 900}, {8, 1600, 1200}};
  const Modes full = {{1, 800, 600}, {17, 1280, 720}, {12, 2560, 1440}, {13, 2560, 1440}, {8, 1600, 1200}};
  const PixelSize qhd = {2560, 1440};
  const PixelSize wide = {3440, 1440};
  const PixelSize square = {1000, 1000};
  struct Case {
    Modes list;
    bool windowed;
    const PixelSize* screen;
    int expected;
  };
  const Case cases[] = {
      {full, false, &qhd, 3},      // full screen: the last of the screen's size
      {window, true, &qhd, 2},     // window: the largest 16:9 that the window list offers
      {window, false, &qhd, 2},    // full screen without the exact size: the aspect rule
      {window, true, &wide, 3},    // no mode within 3% of 21:9: the largest overall
      {{{3, 1030, 1000}, {4, 970, 1000}, {6, 1029, 1000}}, true, &square, 2},  // 3% is exclusive
      {{{4, 800, 600}, {6, 600, 800}}, true, &square, 0},   // a tie in area: the first
      {window, true, nullptr, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pickForNewInstall(c.list, c.list, c.windowed, c.screen).position, c.expected) << show(c.list);

  NewInstallPick pick = pickForNewInstall(full, full, false, &qhd);
  EXPECT_EQ(pick.note, "window size (p783): a new install - screen 2560x1440, fullscreen: 2560x1440 (index 13) picked");
  pick = pickForNewInstall(window, window, true, &qhd);
  EXPECT_EQ(pick.note, "window size (p783): a new install - screen 2560x1440, window: 1600x900 (index 5) picked");
  // The candidates are built afresh; an index they offer that the shown list lacks picks nothing.
  pick = pickForNewInstall({{1, 800, 600}}, window, true, &qhd);
  EXPECT_EQ(pick.position, -1);
  EXPECT_EQ(pick.note, "window size (p783): a new install - screen 2560x1440, nothing to pick (index 5)");
  EXPECT_EQ(pickForNewInstall(window, window, true, nullptr).note, "");
}
