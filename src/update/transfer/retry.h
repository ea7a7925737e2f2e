// The engine's retry policy and its one driver: an attempt made again after growing waits
// (eight attempts in all), patient waits on a busy server (503) that do not count as
// attempts, and an end on cancel. Each transfer runs its own driver on its own thread.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>

#include "update/transfer/transfer_result.h"

constexpr int kMaxRetries = 7;  // eight attempts in all

// 2, 4, 8, 16, 30, 30, 30 seconds before retries 1 to 7.
uint32_t retryDelay(int retry);
// The pause before asking a busy server again, staggered by worker index so that the
// workers do not all come back at once.
uint32_t busyPause(int workerIndex);

// Not busy yet; the value a caller's busy-since tick starts with.
constexpr uint64_t kNotBusy = ~0ull;
constexpr uint64_t kBusyLimitMs = 600000;  // of uninterrupted busy answers

// After a busy answer (busy true): waits pauseMs unless the busy answers have lasted
// limitMs already. Anything else resets the busy timer. True when it waited; cancelled is
// set when the cancel event cut the wait short.
bool busyWait(bool busy, uint64_t& busySince, HANDLE cancel, uint32_t pauseMs, uint64_t limitMs,
              bool& cancelled);

// The waits of a policy; tests shorten them.
struct RetryTiming {
  uint32_t (*delay)(int retry) = retryDelay;
  uint32_t (*pause)(int workerIndex) = busyPause;
  uint64_t busyLimitMs = kBusyLimitMs;
};

struct RetryPolicy {
  HANDLE cancel = nullptr;
  int workerIndex = 0;
  // Ten minutes of busy answers end the attempts (the manifest's way) instead of going on
  // to counted retries.
  bool busyLimitEnds = false;
  RetryTiming timing;
};

// What one attempt came to, as the driver reads it.
enum class Verdict {
  Done,   // it worked
  Again,  // it failed; another attempt may work (counted)
  Busy,   // the server is busy: wait and try again (not counted)
  Elsewhere,  // it failed on one server; the next attempt goes to another at once (counted)
  Final,  // it failed and the attempts end here
};
// The usual reading of a transfer: Done, Busy for a 503, Final for a full disk or a
// link, else Again.
Verdict verdictOf(const TransferResult& result);

enum class RetryEnd {
  Done,       // an attempt worked
  Final,      // an attempt said the attempts end
  GaveUp,     // the retries are used up
  StillBusy,  // (busyLimitEnds) the server stayed busy for the whole limit
  Cancelled,  // the cancel event was set before an attempt, after a failed one or during a wait
};

// Called with the retry's number (1 to kMaxRetries) before its wait, to log it.
using RetryLine = std::function<void(int retry)>;
// Called before each wait on a busy server.
using BusyLine = std::function<void()>;

// The player's "Retry now": every retry wait under way when it is called ends at once and
// its next attempt starts (counted as usual); waits that begin later are not touched. The
// waits watch an event of their own beside the cancel event. Any thread.
void retryNow();

// Runs attempt until it works, says the attempts end, the retries are used up or the
// cancel event is set. No attempt starts while the player has paused the transfers
// (transfer_pause.h), and one that fails across a pause goes again uncounted.
RetryEnd retryUntilDone(const RetryPolicy& policy, const std::function<Verdict()>& attempt,
                        const RetryLine& logRetry, const BusyLine& logBusy = nullptr);
