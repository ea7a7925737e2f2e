/*
 * Feeds TransferPace the tick and the running byte total after each read. A verdict falls only
 * once 60000 ticks have passed since the window began, and fewer than 1024 new bytes in that
 * window then means giving up.
 */
#include <gtest/gtest.h>

#include "formats/transfer_pace.h"

TEST(TransferPace, WindowsOfReads) {
  // (tick, bytes so far) after each read, and whether the transfer is then given up.
  struct Step { uint64_t tick; uint64_t bytes; bool slow; };
  struct Case { const char* name; std::vector<Step> steps; };
  const Case cases[] = {
      {"a byte every 5 s", {{5000, 1, false}, {55000, 11, false}, {60000, 12, true}}},
      {"fast", {{1000, 1 << 20, false}, {60000, 2 << 20, false}, {120000, 3 << 20, false}}},
      {"1 KiB per window is enough", {{60000, 1024, false}, {120000, 2048, false}, {180000, 3071, true}}},
      {"a time-out with nothing", {{30000, 0, false}, {60001, 0, true}}},
      {"fast, then a trickle", {{1000, 1 << 20, false}, {61000, (1 << 20) + 5000, false},
                                {121000, (1 << 20) + 5100, true}}},
  };
  for (const Case& c : cases) {
    TransferPace pace(0);
    for (const Step& s : c.steps) EXPECT_EQ(pace.tooSlow(s.tick, s.bytes), s.slow) << c.name << " at " << s.tick;
  }
}

// The window is measured from the start given to the constructor, not from zero. Ticks are 64-bit
// here, so 59999 after the start is still open and 60000 closes the window.
TEST(TransferPace, CountsFromItsOwnStart) {
  const uint64_t start = 0x100000000ull + 1000;  // ticks past 32 bits
  TransferPace pace(start);
  EXPECT_FALSE(pace.tooSlow(start + 59999, 10));
  EXPECT_TRUE(pace.tooSlow(start + 60000, 10));
}
