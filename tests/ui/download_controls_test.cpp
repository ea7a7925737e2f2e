#include "ui/download_controls.h"

#include <gtest/gtest.h>

namespace {

UpdateProgress downloading(uint64_t done) {
  UpdateProgress p;
  p.statusCode = UpdateStatus::Downloading;
  p.statusA = 3;
  p.statusB = 9;
  p.progressKind = ProgressKind::Download;
  p.progressDone = done;
  p.progressTotal = 200u << 20;
  return p;
}

}  // namespace

// A minute's pause, then what the connections held comes at once (4 MiB) before the link's
// 1 MiB/s again: after the resume the speed is the link's, not the burst's, and the time
// left follows it.
TEST(DownloadControls, TheSpeedAfterAResumeIsTheLinksNotTheBurst) {
  ProgressView view;
  const uint64_t rate = 1u << 20;  // bytes a second
  uint64_t done = 0, tick = 100000;
  for (int i = 0; i <= 100; ++i, tick += 100, done += rate / 10) observeProgress(view, downloading(done), tick);
  EXPECT_NEAR(view.rate, rate, rate * 0.05);
  tick += 60000;  // paused: no reports
  restartSpeed(view);
  done += 4u << 20;
  observeProgress(view, downloading(done), tick);
  EXPECT_EQ(view.rate, 0);  // not measured yet
  EXPECT_FALSE(view.knowLeft);
  for (int i = 0; i < 40; ++i) {
    tick += 100;
    done += rate / 10;
    observeProgress(view, downloading(done), tick);
  }
  EXPECT_NEAR(view.rate, rate, rate * 0.05);
  ASSERT_TRUE(view.knowLeft);
  const uint64_t left = ((200u << 20) - done) / rate;
  EXPECT_NEAR(static_cast<double>(view.secondsLeft), static_cast<double>(left), left * 0.1);
}
