#include "formats/progress_readout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// One unit system (binary, as the tooltip's MiB) for sizes and rates alike.
TEST(ProgressReadout, SizesRatesAndTimes) {
  const struct { uint64_t bytes; const wchar_t* want; } sizes[] = {
      {0, L"0 B"}, {999, L"999 B"}, {1000, L"1.0 KiB"}, {1536, L"1.5 KiB"}, {1023897, L"999.9 KiB"},
      {1023949, L"1.0 MiB"}, {33400000, L"31.9 MiB"}, {314572800, L"300.0 MiB"}, {1250000000, L"1.16 GiB"},
      {UINT64_MAX, L"16777216.00 TiB"}};
  for (const auto& c : sizes) EXPECT_EQ(formatBytes(c.bytes), c.want) << c.bytes;
  const struct { uint64_t done, total; const wchar_t* want; } of[] = {
      {33400000, 300030000, L"31.9 / 286.1 MiB"}, {0, 0, L"0 / 0 B"}, {500, 2000, L"0.5 / 2.0 KiB"},
      {7000000, 2500000000, L"0.01 / 2.33 GiB"}, {9, 5, L"5 / 5 B"}};
  for (const auto& c : of) EXPECT_EQ(formatBytesOf(c.done, c.total), c.want) << c.total;
  const struct { double rate; const wchar_t* want; } rates[] = {
      {0, L"0 B/s"}, {-3, L"0 B/s"}, {512000, L"500 KiB/s"}, {2800000, L"2.7 MiB/s"}, {1023400, L"999 KiB/s"},
      {1023600, L"1.0 MiB/s"}, {1.5e9, L"1.40 GiB/s"}};
  for (const auto& c : rates) EXPECT_EQ(formatRate(c.rate), c.want) << c.rate;
  // The tooltip's figures are the same MiB, to the hundredth (the line's 31.9 is its 31.85).
  const struct { uint64_t bytes; const wchar_t* want; } tips[] = {
      {1572864, L"1.50 MiB"}, {0, L"0.00 MiB"}, {33400000, L"31.85 MiB"}, {300030000, L"286.13 MiB"}};
  for (const auto& c : tips) EXPECT_EQ(formatMebibytes(c.bytes), c.want) << c.bytes;
  const struct { uint64_t seconds; const wchar_t* want; } times[] = {
      {0, L"0:00"}, {7, L"0:07"}, {95, L"1:35"}, {3723, L"1:02:03"}, {360000, L"99:59:59"}};
  for (const auto& c : times) EXPECT_EQ(formatDuration(c.seconds), c.want) << c.seconds;
  const struct { uint64_t done, total; unsigned want; } percents[] = {
      {0, 100, 0}, {999, 1000, 99}, {1000, 1000, 100}, {5, 0, 0}, {UINT64_MAX - 1, UINT64_MAX, 99},
      {UINT64_MAX / 2, UINT64_MAX, 49}};
  for (const auto& c : percents) EXPECT_EQ(percentOf(c.done, c.total), c.want) << c.done;
}

TEST(ProgressReadout, TheWholeLine) {
  EXPECT_EQ(progressReadout(33400000, 300000000, 2.8e6, true, 95, L"%s left"),
            L"11% · 31.9 / 286.1 MiB · 2.7 MiB/s · 1:35 left");
  EXPECT_EQ(progressReadout(33400000, 300000000, 2.8e6, true, 95, L"剩余 %s"),
            L"11% · 31.9 / 286.1 MiB · 2.7 MiB/s · 剩余 1:35");
  // The first second: no speed, no time yet; done: no time left.
  EXPECT_EQ(progressReadout(1000, 300000000, 0, false, 0, L"%s left"), L"0% · 0.0 / 286.1 MiB");
  EXPECT_EQ(progressReadout(300000000, 300000000, 2.8e6, true, 0, L"%s left"),
            L"100% · 286.1 / 286.1 MiB · 2.7 MiB/s");
  EXPECT_EQ(transferReadout(33400000, 300000000, 2.8e6, true, 95, L"%s left"), L"31.9 / 286.1 MiB · 2.7 MiB/s · 1:35 left");
}

TEST(RateMeter, SteadyRateCountsDownWithoutSwinging) {
  RateMeter meter;
  const uint64_t total = 300000000;
  uint64_t seconds = 0;
  EXPECT_FALSE(meter.secondsLeft(total, &seconds));  // nothing measured yet
  uint64_t last = 0;
  bool known = false;
  for (uint64_t tick = 0; tick <= 20000; tick += 250) {
    const uint64_t done = tick * 3000;  // 3 MB/s
    meter.sample(tick, done);
    // Until a full second has been sampled the meter reports no speed.
    if (tick < 1000) {
      EXPECT_EQ(meter.bytesPerSecond(), 0) << tick;
      continue;
    }
    EXPECT_NEAR(meter.bytesPerSecond(), 3e6, 1) << tick;
    ASSERT_TRUE(meter.secondsLeft(total - done, &seconds));
    EXPECT_NEAR(static_cast<double>(seconds), (total - done) / 3e6, 1.0) << tick;
    if (known) {
      // Both values are unsigned: if the estimate rose, the difference would wrap to a huge number
      // and fail here as well.
      EXPECT_LE(last - seconds, 1u) << tick;  // a quarter second later: at most one less
    }
    last = seconds, known = true;
  }
}

TEST(RateMeter, BurstyRateEasesAndNewPhaseStartsOver) {
  RateMeter meter;
  const uint64_t total = 200000000;
  uint64_t done = 0, last = 0, seconds = 0;
  bool known = false;
  for (uint64_t tick = 0; tick <= 30000; tick += 250) {
    done += (tick / 250) % 2 ? 1250000 : 250000;  // 1 and 5 MB/s in turns: 3 MB/s on average
    meter.sample(tick, done);
    if (!meter.secondsLeft(total - done, &seconds)) continue;
    if (known) {
      // Signed, unlike the test above, because a rise of up to one second is allowed here.
      const double step = static_cast<double>(last) - static_cast<double>(seconds);
      EXPECT_GE(step, -1.0) << tick;  // never jumps up
      EXPECT_LE(step, 2.0) << tick;   // nor down by much more than the time that passed
    }
    last = seconds, known = true;
  }
  EXPECT_NEAR(meter.bytesPerSecond(), 3e6, 0.2e6);
  meter.sample(30250, 1000);  // fewer bytes than before: a new phase
  // The old speed must not leak into the new phase; speed and time stay unknown until enough has
  // been sampled again.
  EXPECT_EQ(meter.bytesPerSecond(), 0);
  EXPECT_FALSE(meter.secondsLeft(1000, &seconds));
}

// The run's share across a failed download, its Retry (a shorter list of what is still
// missing, counted from zero) and a second pass: never backwards, whole only at the end.
TEST(RunShare, NeverGoesBackAcrossRetriesAndPasses) {
  RunShare share;
  EXPECT_FALSE(share.begun());
  const struct {
    uint64_t done, total, want;  // want in thousandths of the bar
    const char* what;
  } steps[] = {
      {0, 300, 0, "the first list starts"},
      {84, 300, 280, "28% when the run fails"},
      {0, 216, 280, "the Retry's list of what is missing starts at zero"},
      {18, 216, 340, "and fills the rest from 28%"},
      {0, 216, 340, "a second Retry of the same list counts its bytes again"},
      {108, 216, 640, ""},
      {216, 216, 999, "the list done: whole only when the run is"},
      {0, 50, 999, "a second pass after a full bar"},
      {50, 50, 999, ""},
  };
  for (const auto& s : steps) {
    share.observeDownload(s.done, s.total);
    EXPECT_EQ(share.shown() / 1000, s.want) << s.what << " " << s.done << "/" << s.total;
  }
  EXPECT_TRUE(share.begun());
  share.observeDownload(5, 0);  // nothing measured: nothing changes
  EXPECT_EQ(share.shown(), RunShare::kWhole - 1);
  share.restart();
  EXPECT_EQ(share.shown(), 0u);
  share.observeDownload(1ull << 41, 1ull << 42);  // past 4 GiB
  EXPECT_EQ(share.shown(), RunShare::kWhole / 2);
}
