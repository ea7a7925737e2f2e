#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

#include "update/transfer/retry.h"

namespace {

// Sets the status separately from the outcome, so that a case can pair the two freely and show
// which one decides.
TransferResult withStatus(TransferOutcome outcome, uint32_t status, const char* text = "") {
  TransferResult r = transferFailed(outcome, text);
  r.status = status;
  return r;
}

}  // namespace

TEST(Retry, DelaysAndBusyWaits) {
  const uint32_t expected[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
  // The delay doubles from one second and is capped at 30: n = 4 gives 16000, and n = 5 would give
  // 32000 but gives 30000.
  for (int n = 0; n < 8; ++n) EXPECT_EQ(retryDelay(n), expected[n]) << n;
  EXPECT_EQ(busyPause(0), 3000u);
  EXPECT_EQ(busyPause(9), 3700u);

  // A signalled cancel event makes the wait return at once.
  HANDLE cancel = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  uint64_t busySince = kNotBusy;
  bool cancelled = false;
  EXPECT_FALSE(busyWait(false, busySince, cancel, 3000, kBusyLimitMs, cancelled));
  EXPECT_EQ(busySince, kNotBusy);
  // True means that the answer was handled as busy, not that the pause ran its full length; the
  // cancel is reported through the flag. The first busy answer also stores its time in busySince,
  // from which the limit is measured.
  EXPECT_TRUE(busyWait(true, busySince, cancel, 3000, kBusyLimitMs, cancelled));
  EXPECT_TRUE(cancelled);
  EXPECT_NE(busySince, kNotBusy);
  EXPECT_TRUE(busyWait(true, busySince, cancel, 3000, kBusyLimitMs, cancelled));
  // Ten minutes of busy answers: no more waiting.
  busySince = GetTickCount64() - kBusyLimitMs;
  // An elapsed time equal to the limit is already past it. This is why a limit of 0 in the
  // driver's table below rules out waiting from the first busy answer on.
  EXPECT_FALSE(busyWait(true, busySince, cancel, 3000, kBusyLimitMs, cancelled));
  // Another answer resets the busy timer.
  EXPECT_FALSE(busyWait(false, busySince, cancel, 3000, kBusyLimitMs, cancelled));
  EXPECT_EQ(busySince, kNotBusy);
  CloseHandle(cancel);
}

TEST(Retry, VerdictsReadTheOutcomeNotTheText) {
  // A status of 503 means busy even where the outcome is Unusable, while the same number in the
  // text alone changes nothing. DiskFull and Link are final; the other failures listed are worth
  // another attempt.
  const struct {
    const char* what;
    TransferResult result;
    Verdict verdict;
  } cases[] = {
      {"done", TransferResult(), Verdict::Done},
      {"busy", httpStatusFailure(503), Verdict::Busy},
      {"busy, body too large", withStatus(TransferOutcome::Unusable, 503, "response too large"), Verdict::Busy},
      {"a 503 only in the text", withStatus(TransferOutcome::Transport, 0, "HTTP 503"), Verdict::Again},
      {"not found", httpStatusFailure(404), Verdict::Again},
      {"no connection", withStatus(TransferOutcome::Transport, 0, "request: 12029 (cannot connect)"), Verdict::Again},
      {"wrong digest", withStatus(TransferOutcome::Unusable, 200, "sha256 mismatch"), Verdict::Again},
      {"too slow", withStatus(TransferOutcome::TooSlow, 206), Verdict::Again},
      {"disk full", withStatus(TransferOutcome::DiskFull, 200), Verdict::Final},
      {"link", withStatus(TransferOutcome::Link, 0), Verdict::Final},
  };
  for (const auto& c : cases) EXPECT_EQ(verdictOf(c.result), c.verdict) << c.what;
  EXPECT_EQ(httpStatusFailure(416).text, "HTTP 416");
  EXPECT_TRUE(httpStatusFailure(404).answered(404));
  // The number alone is not enough: with a Transport outcome the status does not count as the
  // server's answer.
  EXPECT_FALSE(withStatus(TransferOutcome::Transport, 404).answered(404));
}

TEST(Retry, DriverCountsRetriesWaitsOutBusyAndStops) {
  using V = Verdict;
  // Seven retries follow the first attempt, so the eighth counted failure gives up.
  const std::vector<V> again(7, V::Again);
  auto joined = [](std::vector<V> a, const std::vector<V>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const struct {
    const char* what;
    std::vector<V> script;  // the attempts' verdicts, in turn
    bool busyLimitEnds;
    uint64_t busyLimitMs;
    // The event is set during that attempt, so the loop sees it afterwards and ends before it
    // reports a retry or a busy line. Cancelled in attempt 2 after two failures, it has reported
    // one retry, not two.
    size_t cancelAt;  // the attempt (1-based) that sets the cancel event, 0 for none
    RetryEnd end;
    // For the case with eight attempts besides the busy ones, the script is two Busy, seven Again,
    // one Busy, one Again: 11 attempts, 3 busy lines and 8 counted failures, of which the first 7
    // are followed by a retry. With a limit of 0, busy answers are counted like failures, so 8
    // attempts give 8 busy lines and 7 retries.
    int attempts, retryLines, busyLines;
  } cases[] = {
      {"works at once", {V::Done}, false, kBusyLimitMs, 0, RetryEnd::Done, 1, 0, 0},
      {"works the third time", {V::Again, V::Again, V::Done}, false, kBusyLimitMs, 0, RetryEnd::Done, 3, 2, 0},
      {"final at once", {V::Final}, false, kBusyLimitMs, 0, RetryEnd::Final, 1, 0, 0},
      // Busy answers are not counted, not even after the retries are used up.
      {"eight attempts besides the busy ones", joined(joined({V::Busy, V::Busy}, again), {V::Busy, V::Again}),
       false, kBusyLimitMs, 0, RetryEnd::GaveUp, 11, 7, 3},
      {"busy past the limit counts", std::vector<V>(9, V::Busy), false, 0, 0, RetryEnd::GaveUp, 8, 7, 8},
      {"busy past the limit ends", {V::Busy}, true, 0, 0, RetryEnd::StillBusy, 1, 0, 1},
      {"cancelled after a failure", {V::Again, V::Again, V::Again}, false, kBusyLimitMs, 2, RetryEnd::Cancelled, 2,
       1, 0},
      {"cancelled while busy", {V::Busy, V::Busy}, false, kBusyLimitMs, 1, RetryEnd::Cancelled, 1, 0, 0},
      {"done wins over the cancel", {V::Again, V::Done}, false, kBusyLimitMs, 2, RetryEnd::Done, 2, 1, 0},
      // Moving to another server counts as an attempt, and a busy run starts over after it.
      {"other servers count", {V::Elsewhere, V::Elsewhere, V::Again, V::Done}, false, kBusyLimitMs, 0, RetryEnd::Done,
       4, 3, 0},
      {"other servers use up the retries", std::vector<V>(8, V::Elsewhere), false, kBusyLimitMs, 0, RetryEnd::GaveUp,
       8, 7, 0},
      {"cancelled before another server", {V::Elsewhere, V::Elsewhere}, false, kBusyLimitMs, 1, RetryEnd::Cancelled,
       1, 0, 0},
  };
  for (const auto& c : cases) {
    HANDLE cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    RetryPolicy policy{cancel, 3};
    policy.busyLimitEnds = c.busyLimitEnds;
    policy.timing.delay = [](int) { return 0u; };
    policy.timing.pause = [](int) { return 0u; };
    policy.timing.busyLimitMs = c.busyLimitMs;
    size_t attempts = 0;
    std::vector<int> retryLines;
    int busyLines = 0;
    const RetryEnd end = retryUntilDone(
        policy,
        [&] {
          ++attempts;
          if (attempts == c.cancelAt) SetEvent(cancel);
          // Past the end of the script the answer is Done, so a loop that goes on too long ends
          // with a wrong count instead of running forever.
          return attempts <= c.script.size() ? c.script[attempts - 1] : V::Done;
        },
        [&](int retry) { retryLines.push_back(retry); }, [&] { ++busyLines; });
    EXPECT_EQ(end, c.end) << c.what;
    EXPECT_EQ(attempts, static_cast<size_t>(c.attempts)) << c.what;
    std::vector<int> numbered;
    for (int n = 1; n <= c.retryLines; ++n) numbered.push_back(n);
    // Compares the numbers themselves, not just how many: retries are reported as 1, 2, 3 and so
    // on, without gaps.
    EXPECT_EQ(retryLines, numbered) << c.what;
    EXPECT_EQ(busyLines, c.busyLines) << c.what;
    CloseHandle(cancel);
  }

  // Only the same server again is waited for.
  static int waits;
  // A static keeps its value if the test is repeated in one process, so it is cleared here. It is
  // static so that the lambda below can count without a capture.
  waits = 0;
  RetryPolicy counting;
  counting.timing.delay = [](int) { return ++waits, 0u; };
  const std::vector<V> script = {V::Elsewhere, V::Again, V::Elsewhere, V::Done};
  size_t turn = 0;
  EXPECT_EQ(retryUntilDone(counting, [&] { return script[turn++]; }, nullptr), RetryEnd::Done);
  // The two moves to another server go without a delay; only the Again in between waits.
  EXPECT_EQ(waits, 1);

  // Cancelled before anything: no attempt is made at all.
  HANDLE cancel = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  int attempts = 0;
  const auto attempt = [&] {
    ++attempts;
    return V::Done;
  };
  EXPECT_EQ(retryUntilDone({cancel}, attempt, nullptr), RetryEnd::Cancelled);
  EXPECT_EQ(attempts, 0);
  CloseHandle(cancel);
}

TEST(Retry, RetryNowCutsTheWaitUnderWayShort) {
  // A press from before the wait leaves its event set: the wait clears it rather than spin.
  retryNow();
  HANDLE cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  RetryPolicy policy{cancel, 0};
  policy.timing.delay = [](int) { return 600000u; };  // ten minutes: only Retry now ends it in time
  std::atomic<bool> finished{false};
  std::atomic<int> attempts{0};
  // Presses until the driver is through; the cancel event is the deadline that makes a
  // wait nobody cut short fail the test instead of holding it.
  std::thread player([&] {
    const ULONGLONG deadline = GetTickCount64() + 20000;
    while (!finished && GetTickCount64() < deadline) {
      if (attempts == 1) retryNow();
      Sleep(20);
    }
    SetEvent(cancel);
  });
  std::vector<int> retryLines;
  const RetryEnd end = retryUntilDone(
      policy, [&] { return ++attempts == 1 ? Verdict::Again : Verdict::Done; },
      [&](int retry) { retryLines.push_back(retry); });
  finished = true;
  player.join();
  EXPECT_EQ(end, RetryEnd::Done);
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(retryLines, std::vector<int>{1});  // counted as usual
  CloseHandle(cancel);
}
