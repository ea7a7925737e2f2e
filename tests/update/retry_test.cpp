#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "update/retry.h"

TEST(Retry, DelaysAndBusyWaits) {
  const uint32_t expected[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
  for (int n = 0; n < 8; ++n) EXPECT_EQ(retryDelay(n), expected[n]) << n;

  // A signalled cancel event makes the wait return at once.
  HANDLE cancel = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  uint64_t busySince = kNotBusy;
  bool cancelled = false;
  EXPECT_FALSE(busyWait("HTTP 404", 404, busySince, cancel, 0, cancelled));
  EXPECT_EQ(busySince, kNotBusy);
  EXPECT_TRUE(busyWait("HTTP 503", 0, busySince, cancel, 3, cancelled));
  EXPECT_TRUE(cancelled);
  EXPECT_NE(busySince, kNotBusy);
  EXPECT_TRUE(busyWait("", 503, busySince, cancel, 3, cancelled));
  // Ten minutes of busy answers: no more waiting.
  busySince = GetTickCount64() - 600000;
  EXPECT_FALSE(busyWait("HTTP 503", 503, busySince, cancel, 0, cancelled));
  // Another error resets the busy timer.
  EXPECT_FALSE(busyWait("12029 (cannot connect)", 0, busySince, cancel, 0, cancelled));
  EXPECT_EQ(busySince, kNotBusy);
  CloseHandle(cancel);
}

TEST(Retry, PolicyStepsBusyRetriesAndTheEnd) {
  // A signalled cancel event cuts every wait at once, so the steps show without waiting.
  HANDLE cancel = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  RetryPolicy policy(cancel, 2);
  std::vector<int> lines;
  const RetryPolicy::RetryLine line = [&](int retry) { lines.push_back(retry); };
  EXPECT_EQ(policy.afterFailure("HTTP 503", 0, line), RetryPolicy::Step::Cancelled);  // busy, cut short
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(policy.retries(), 0);
  for (int n = 1; n <= kMaxRetries; ++n)
    EXPECT_EQ(policy.afterFailure("12029 (cannot connect)", 0, line), RetryPolicy::Step::Cancelled) << n;
  EXPECT_EQ(lines, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(policy.afterFailure("HTTP 404", 404, line), RetryPolicy::Step::GiveUp);
  EXPECT_EQ(lines.size(), 7u);  // no line for the attempt that is not made
  // A busy server is still waited on after the retries are used up.
  EXPECT_EQ(policy.afterFailure("", 503, line), RetryPolicy::Step::Cancelled);
  bool cancelled = false;
  EXPECT_TRUE(policy.waitIfBusy("HTTP 503", 0, cancelled));
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(policy.waitIfBusy("HTTP 500", 0, cancelled));
  CloseHandle(cancel);
}
