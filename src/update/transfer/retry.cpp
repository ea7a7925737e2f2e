/*
 * Drives an attempt until it succeeds, ends for good, runs out of retries or is cancelled, and
 * supplies the waits in between. Each verdict picks a path: busy answers wait without being
 * counted, Elsewhere is counted without a wait, and Again is counted and waits. The retry waits
 * share one manual-reset event and a call counter, through which retryNow wakes them all.
 */
#include "update/transfer/retry.h"

#include <algorithm>
#include <atomic>

#include "base/files.h"
#include "base/log.h"
#include "update/transfer/transfer_pause.h"

namespace {

std::atomic<uint32_t> retryNowCalls{0};

HANDLE retryNowEvent() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

// The wait before a retry: true when cancelled; cutShort when retryNow ended it early.
bool waitBeforeRetry(HANDLE cancel, uint32_t ms, bool& cutShort) {
  cutShort = false;
  // The counter, not the event, decides whether this wait was cut short: the event may still be
  // set from an earlier call, or already be reset by another wait.
  const uint32_t calls = retryNowCalls.load();
  const HANDLE skip = retryNowEvent();
  const uint64_t end = GetTickCount64() + ms;
  for (;;) {
    if (retryNowCalls.load() != calls) {
      cutShort = true;
      return false;
    }
    const uint64_t now = GetTickCount64();
    if (now >= end) return false;
    // In slices: a call that comes while another wait resets the event is seen at the next.
    const DWORD slice = static_cast<DWORD>(std::min<uint64_t>(end - now, 250));
    HANDLE handles[2];
    DWORD count = 0;
    if (cancel) handles[count++] = cancel;
    if (skip) handles[count++] = skip;
    if (count == 0) {
      Sleep(slice);
      continue;
    }
    const DWORD woke = WaitForMultipleObjects(count, handles, FALSE, slice);
    if (cancel && woke == WAIT_OBJECT_0) return true;
    // Still set by a call from before this wait began: cleared, so that it does not spin.
    if (skip && woke == WAIT_OBJECT_0 + count - 1 && retryNowCalls.load() == calls) ResetEvent(skip);
  }
}

}  // namespace

void retryNow() {
  // Counted before the event is set: a wait woken first would find the count unchanged, reset the
  // event and sleep on for another slice.
  retryNowCalls.fetch_add(1);
  if (const HANDLE skip = retryNowEvent()) SetEvent(skip);
}

uint32_t retryDelay(int retry) { return retry < 5 ? 1000u << retry : 30000u; }

// Worker 0 waits 3000 ms, worker 3 5100 and worker 7 7900; worker 8 starts over at 3000.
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
  // busySince is kept past the limit, so further busy answers return false at once until another
  // kind of answer resets it.
  if (now - busySince >= limitMs) return false;
  cancelled = waitOrSleep(cancel, pauseMs);
  return true;
}

// Never gives Elsewhere: an attempt that can change servers has to return that itself.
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
    // No attempt starts while the player has paused the transfers.
    if (!awaitTransfersResumed(policy.cancel)) return RetryEnd::Cancelled;
    // Read before the attempt, so that a pause that both begins and ends during it is still
    // noticed.
    const uint32_t pauses = pausesBegun();
    const Verdict verdict = attempt();
    if (verdict == Verdict::Done) return RetryEnd::Done;
    if (verdict == Verdict::Final) return RetryEnd::Final;
    // Checked after Done and Final, so an attempt that succeeded counts even when cancel came
    // meanwhile.
    if (isSignalled(policy.cancel)) return RetryEnd::Cancelled;
    // A connection left idle by a pause may have been dropped: not the server's fault.
    if (pausedSince(pauses)) {
      logPrintf("an attempt broke off during a pause; it goes again after the resume, uncounted");
      continue;
    }
    if (verdict == Verdict::Elsewhere) {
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
    if (busy && policy.busyLimitEnds) return RetryEnd::StillBusy;
    if (retries >= kMaxRetries) return RetryEnd::GaveUp;
    ++retries;
    if (logRetry) logRetry(retries);
    bool cutShort = false;
    if (waitBeforeRetry(policy.cancel, timing.delay(retries), cutShort)) return RetryEnd::Cancelled;
    // Retry 1 is attempt 2 of 8, hence the added one on both sides.
    if (cutShort) logPrintf("retry now: attempt %d/%d starts at once", retries + 1, kMaxRetries + 1);
  }
}
