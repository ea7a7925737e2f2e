/*
 * Decides whether, when and how often a failed attempt is made again. The driver turns each
 * verdict into an end, an immediate retry, an uncounted busy wait or a counted wait, and looks at
 * the cancel event before and after each attempt.
 */
#include "update/retry.h"

#include "base/files.h"

uint32_t retryDelay(int retry) { return retry < 5 ? 1000u << retry : 30000u; }

// Worker 0 waits 3000 ms and worker 7 waits 7900; worker 8 shares worker 0's pause.
uint32_t busyPause(int workerIndex) { return static_cast<uint32_t>((workerIndex % 8) * 700 + 3000); }

bool busyWait(bool busy, uint64_t& busySince, HANDLE cancel, uint32_t pauseMs, uint64_t limitMs,
              bool& cancelled) {
  cancelled = false;
  if (!busy) {
    busySince = kNotBusy;
    return false;
  }
  const uint64_t now = GetTickCount64();
  if (busySince == kNotBusy) busySince = now;
  // busySince is kept when the limit is reached, so further busy answers in a row get no patient
  // wait either.
  if (now - busySince >= limitMs) return false;
  cancelled = waitOrSleep(cancel, pauseMs);
  return true;
}

Verdict verdictOf(const TransferResult& result) {
  if (result.done()) return Verdict::Done;
  if (result.final()) return Verdict::Final;
  return result.busy() ? Verdict::Busy : Verdict::Again;
}

RetryEnd retryUntilDone(const RetryPolicy& policy, const std::function<Verdict()>& attempt,
                        const RetryLine& logRetry, const BusyLine& logBusy) {
  const RetryTiming& timing = policy.timing;
  uint64_t busySince = kNotBusy;
  int retries = 0;
  for (;;) {
    if (isSignalled(policy.cancel)) return RetryEnd::Cancelled;
    const Verdict verdict = attempt();
    if (verdict == Verdict::Done) return RetryEnd::Done;
    if (verdict == Verdict::Final) return RetryEnd::Final;
    if (isSignalled(policy.cancel)) return RetryEnd::Cancelled;
    if (verdict == Verdict::Elsewhere) {
      // Another server is asked next, so the busy time starts over and no wait is made.
      busySince = kNotBusy;
      if (retries >= kMaxRetries) return RetryEnd::GaveUp;
      ++retries;
      if (logRetry) logRetry(retries);
      continue;
    }
    const bool busy = verdict == Verdict::Busy;
    if (busy && logBusy) logBusy();
    bool cancelled = false;
    if (busyWait(busy, busySince, policy.cancel, timing.pause(policy.workerIndex), timing.busyLimitMs, cancelled)) {
      if (cancelled) return RetryEnd::Cancelled;
      continue;
    }
    // Reached while busy only once the limit has passed; without busyLimitEnds the answer then
    // uses up a counted retry.
    if (busy && policy.busyLimitEnds) return RetryEnd::StillBusy;
    if (retries >= kMaxRetries) return RetryEnd::GaveUp;
    ++retries;
    if (logRetry) logRetry(retries);
    if (waitOrSleep(policy.cancel, timing.delay(retries))) return RetryEnd::Cancelled;
  }
}
