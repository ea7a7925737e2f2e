/*
 * Holds all transfer threads to one speed through a single token bucket behind a mutex. A thread
 * sizes its read with transferReadSize, reserves those bytes with awaitTransfer before reading,
 * and returns what did not arrive through unusedTransfer.
 */
#include "update/transfer/rate_limit.h"

#include <memory>
#include <mutex>

#include "base/files.h"
#include "formats/token_bucket.h"
#include "update/transfer/transfer_pause.h"

namespace {

std::mutex bucketLock;
std::unique_ptr<TokenBucket> bucket;  // null: no limit
uint64_t limitValue = 0;

uint64_t nowMicros() {
  static const LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  const uint64_t ticks = static_cast<uint64_t>(t.QuadPart), perSecond = static_cast<uint64_t>(frequency.QuadPart);
  // Whole seconds and the remainder are converted apart, since ticks * 1000000 could overflow 64
  // bits on a long-running machine. At 10000000 ticks per second, 25000000 ticks give 2000000 +
  // 500000.
  return ticks / perSecond * 1000000 + ticks % perSecond * 1000000 / perSecond;
}

}  // namespace

void setTransferLimit(uint64_t bytesPerSecond) {
  std::lock_guard<std::mutex> lock(bucketLock);
  limitValue = bytesPerSecond;
  bucket.reset(bytesPerSecond ? new TokenBucket(bytesPerSecond, burstForRate(bytesPerSecond)) : nullptr);
}

uint64_t transferLimit() {
  std::lock_guard<std::mutex> lock(bucketLock);
  return limitValue;
}

uint32_t transferReadSize(uint32_t buffer) { return readSizeForRate(transferLimit(), buffer); }

bool awaitTransfer(uint32_t bytes, HANDLE cancel) {
  if (!awaitTransfersResumed(cancel)) return false;  // the player's pause holds every read
  uint64_t wait = 0;
  {
    std::lock_guard<std::mutex> lock(bucketLock);
    if (!bucket) return !isSignalled(cancel);
    // Only the reservation is made under the lock; the wait follows outside it, so that other
    // threads can reserve meanwhile.
    wait = bucket->take(bytes, nowMicros());
  }
  if (wait == 0) return !isSignalled(cancel);
  // Whole milliseconds, rounded up: the bucket's schedule is absolute, so oversleeping a
  // little never adds up.
  return !waitOrSleep(cancel, static_cast<uint32_t>((wait + 999) / 1000));
}

void unusedTransfer(uint32_t bytes) {
  if (bytes == 0) return;
  std::lock_guard<std::mutex> lock(bucketLock);
  if (bucket) bucket->giveBack(bytes);
}
