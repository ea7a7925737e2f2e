#include <gtest/gtest.h>
#include <windows.h>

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
