#include "update/transfer/transfer_pause.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/handles.h"
#include "update/transfer/rate_limit.h"
#include "update/transfer/retry.h"

namespace {

struct Resumed {
  ~Resumed() { setTransfersPaused(false); }
};

// Polls with a deadline: true once done holds.
template <typename F>
bool within(DWORD ms, F done) {
  const ULONGLONG end = GetTickCount64() + ms;
  while (!done()) {
    if (GetTickCount64() >= end) return false;
    Sleep(5);
  }
  return true;
}

}  // namespace

// A read waits while paused (nothing moves however long), goes on at the resume, and the
// cancel event still ends the wait.
TEST(TransferPause, ReadsWaitForTheResumeOrTheCancel) {
  Resumed reset;
  ASSERT_TRUE(awaitTransfer(1000, nullptr));
  setTransfersPaused(true);
  EXPECT_TRUE(transfersPaused());
  std::atomic<int> passed{0};
  std::thread reader([&] { passed = awaitTransfer(1000, nullptr) ? 1 : -1; });
  // Held for as long as we look: the reader has not passed.
  for (int i = 0; i < 20; ++i) {
    Sleep(10);
    EXPECT_EQ(passed.load(), 0);
  }
  setTransfersPaused(false);
  EXPECT_TRUE(within(10000, [&] { return passed.load() != 0; }));
  reader.join();
  EXPECT_EQ(passed.load(), 1);

  setTransfersPaused(true);
  UniqueHandle cancel(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<int> ended{0};
  std::thread cancelled([&] { ended = awaitTransfer(1000, cancel.get()) ? 1 : -1; });
  Sleep(20);
  EXPECT_EQ(ended.load(), 0);
  SetEvent(cancel.get());
  EXPECT_TRUE(within(10000, [&] { return ended.load() != 0; }));
  cancelled.join();
  EXPECT_EQ(ended.load(), -1);
  EXPECT_TRUE(transfersPaused());  // the cancel ends the wait, not the pause
}

// An attempt that fails across a pause (its idle connection dropped) goes again without
// counting as a retry; no attempt starts while the pause holds.
TEST(TransferPause, AnAttemptBrokenByThePauseIsNotCounted) {
  Resumed reset;
  UniqueHandle cancel(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  RetryPolicy policy{cancel.get(), 0};
  policy.timing.delay = [](int) { return 0u; };
  std::atomic<int> attempts{0};
  std::vector<int> retries;
  std::thread player([&] {
    within(10000, [&] { return attempts.load() >= 1; });
    setTransfersPaused(false);
  });
  const RetryEnd end = retryUntilDone(
      policy,
      [&] {
        const int n = ++attempts;
        if (n == 1) {
          setTransfersPaused(true);  // the player pauses while this attempt reads
          return Verdict::Again;
        }
        // The second attempt starts only once the player resumed.
        EXPECT_FALSE(transfersPaused());
        return n == 2 ? Verdict::Again : Verdict::Done;
      },
      [&](int retry) { retries.push_back(retry); });
  player.join();
  EXPECT_EQ(end, RetryEnd::Done);
  EXPECT_EQ(attempts.load(), 3);
  EXPECT_EQ(retries, std::vector<int>{1});  // only the second attempt's failure counts
}

TEST(TransferPause, CancelWhilePausedEndsTheRetries) {
  Resumed reset;
  setTransfersPaused(true);
  UniqueHandle cancel(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::thread closer([&] {
    Sleep(20);
    SetEvent(cancel.get());
  });
  int attempts = 0;
  EXPECT_EQ(retryUntilDone({cancel.get()}, [&] { return ++attempts, Verdict::Done; }, nullptr), RetryEnd::Cancelled);
  closer.join();
  EXPECT_EQ(attempts, 0);
}
