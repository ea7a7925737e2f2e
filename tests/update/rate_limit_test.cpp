#include "update/transfer/rate_limit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/handles.h"

namespace {

struct LimitReset {
  ~LimitReset() { setTransferLimit(0); }
};

}  // namespace

TEST(RateLimit, NoLimitNeverWaits) {
  LimitReset reset;
  setTransferLimit(0);
  EXPECT_EQ(transferLimit(), 0u);
  EXPECT_EQ(transferReadSize(262144), 262144u);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(awaitTransfer(1u << 30, nullptr));
  UniqueHandle cancel(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  EXPECT_FALSE(awaitTransfer(1, cancel.get()));
}

// Threads sharing the limit take at least as long as the bytes need at the rate (a lower
// bound only, which a slow machine cannot break).
TEST(RateLimit, SharedByThreads) {
  LimitReset reset;
  setTransferLimit(1000000);  // the burst is 100 KB
  EXPECT_EQ(transferReadSize(262144), 20000u);
  const DWORD start = GetTickCount();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 10; ++i) {
        awaitTransfer(20000, nullptr);
        if (i % 2) unusedTransfer(10000);
      }
    });
  for (std::thread& t : threads) t.join();
  // 4 * (10 * 20000 - 5 * 10000) = 600 KB: the last reservation starts after 500 KB less the burst.
  EXPECT_GE(GetTickCount() - start, 350u);
}

TEST(RateLimit, CancelEndsTheWait) {
  LimitReset reset;
  setTransferLimit(1000);
  ASSERT_TRUE(awaitTransfer(100, nullptr));  // within the burst
  UniqueHandle cancel(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<bool> result{true};
  std::thread waiter([&] { result = awaitTransfer(1000000, cancel.get()); });  // 1000 s at the rate
  Sleep(50);
  SetEvent(cancel.get());
  waiter.join();
  EXPECT_FALSE(result.load());
}
