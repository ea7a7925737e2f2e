#include "formats/token_bucket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

TEST(TokenBucket, WaitsFollowTheRate) {
  struct Step {
    uint64_t bytes, now, wait;
  };
  struct Case {
    const char* name;
    uint64_t rate, burst;
    std::vector<Step> steps;
  } cases[] = {
      {"no limit", 0, 0, {{1u << 30, 0, 0}, {1u << 30, 0, 0}}},
      // 1 MB/s with a 100 KB burst: the burst goes at once, beyond it each byte is a microsecond.
      {"burst then rate", 1000000, 100000, {{100000, 0, 0}, {1, 0, 1}, {50000, 0, 50001}}},
      {"paid off while idle", 1000000, 100000, {{300000, 0, 200000}, {1000, 200000, 1000}, {1000, 10000000, 0}}},
      // Idle time is not saved up beyond the burst.
      {"idle earns one burst", 1000000, 100000, {{10, 0, 0}, {200000, 5000000, 100000}}},
      // 3 bytes/s: a third of a second each, the remainders adding up exactly.
      {"remainders carried", 3, 1, {{1, 0, 0}, {1, 0, 333333}, {1, 0, 666667}, {1, 0, 1000000}}},
      {"huge take", 1000, 1000, {{uint64_t(1) << 40, 0, (uint64_t(1) << 40) * 1000 - 1000000}}},
  };
  for (const Case& c : cases) {
    TokenBucket bucket(c.rate, c.burst);
    for (size_t i = 0; i < c.steps.size(); ++i)
      EXPECT_EQ(bucket.take(c.steps[i].bytes, c.steps[i].now), c.steps[i].wait) << c.name << ", step " << i;
  }
}

// 24 callers reserving a piece, waiting what they are told, then reading part of it or all
// (files of every size) move in any stretch the rate and at most one burst more.
TEST(TokenBucket, ManyCallersTogetherKeepToTheRate) {
  for (uint64_t rate : {2000000ull, 10000000ull, 50000000ull}) {
    const uint64_t burst = burstForRate(rate);
    TokenBucket bucket(rate, burst);
    const uint32_t piece = readSizeForRate(rate, 262144);
    std::vector<uint64_t> readyAt(24, 0);  // each caller's next reservation
    std::vector<std::pair<uint64_t, uint64_t>> reads;  // (time, bytes)
    for (uint64_t n = 0;; ++n) {
      auto next = std::min_element(readyAt.begin(), readyAt.end());
      const uint64_t now = *next;
      if (now >= 10000000) break;
      const uint64_t wait = bucket.take(piece, now);
      const uint64_t got = n % 3 == 0 ? piece / (1 + n % 11) : piece;  // short reads too
      bucket.giveBack(piece - got);
      reads.emplace_back(now + wait, got);
      *next = now + wait;
    }
    // Every window of 1 to 9 s, starting every half second.
    for (uint64_t from = 0; from < 9000000; from += 500000) {
      for (uint64_t length = 1000000; from + length <= 10000000; length += 1000000) {
        uint64_t moved = 0;
        for (const auto& r : reads)
          if (r.first >= from && r.first < from + length) moved += r.second;
        const uint64_t allowed = rate * length / 1000000;
        EXPECT_LE(moved, allowed + burst + piece) << rate << " from " << from << " for " << length;
        EXPECT_GE(moved + burst + piece, allowed) << rate << " from " << from << " for " << length;
      }
    }
  }
}

TEST(TokenBucket, BurstAndReadSizes) {
  EXPECT_EQ(burstForRate(0), 32768u);
  EXPECT_EQ(burstForRate(2000000), 200000u);
  EXPECT_EQ(readSizeForRate(0, 262144), 262144u);
  EXPECT_EQ(readSizeForRate(2000000, 262144), 40000u);
  EXPECT_EQ(readSizeForRate(1000, 262144), 4096u);
  EXPECT_EQ(readSizeForRate(50000000, 262144), 262144u);
}
