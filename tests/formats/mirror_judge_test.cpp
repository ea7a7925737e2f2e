#include "formats/mirror_judge.h"

#include <gtest/gtest.h>

namespace {
constexpr uint64_t MiB = 1048576;
}  // namespace

TEST(MirrorJudge, TakesBackOnlyWhatWouldEndFarLaterThanElsewhere) {
  // Elsewhere: 10 MB/s a connection, 10000 bytes per millisecond.
  constexpr double kFast = 10000;
  struct Case {
    const char* name;
    Pace soFar;
    uint64_t remaining;
    double fastest;
    bool back;
  } cases[] = {
      {"300 kB/s with 8 MiB left", {300000, 1000}, 8 * MiB, kFast, true},
      {"a trickle of 40 bytes a second", {40, 1000}, 100000, kFast, true},
      {"nothing at all in the window", {0, 1500}, 100000, kFast, true},
      {"judged too early", {40, 999}, 100000, kFast, false},
      {"nearly done: the new request costs more", {300000, 1000}, 100000, kFast, false},
      {"as fast as elsewhere", {10000000, 1000}, 8 * MiB, kFast, false},
      {"three times slower: not worth a move", {3300000, 1000}, 100 * MiB, kFast, false},
      {"five times slower", {2000000, 1000}, 100 * MiB, kFast, true},
      {"no faster server known", {40, 5000}, 100000, 0, false},
      {"nothing left", {40, 5000}, 0, kFast, false},
  };
  for (const Case& c : cases) EXPECT_EQ(shouldTakeBack(c.soFar, c.remaining, c.fastest), c.back) << c.name;
}

TEST(MirrorJudge, PaceRate) {
  EXPECT_DOUBLE_EQ(paceRate({1000, 10}), 100.0);
  EXPECT_DOUBLE_EQ(paceRate({1000, 0}), 1000.0);  // bytes in no time count as 1 ms
  EXPECT_DOUBLE_EQ(paceRate({0, 0}), 0.0);
}
