/*
 * Keeps the limit as one point in time: each take moves paidUntil_ further ahead, and the wait is
 * whatever lies beyond now plus the burst. giveBack moves the point back again.
 */
#include "formats/token_bucket.h"

#include <algorithm>

namespace {
constexpr uint64_t kMicros = 1000000;
}

// burstBytes is capped first so that the multiplication cannot overflow; 32768 bytes at 65536 a
// second become 500000 microseconds.
TokenBucket::TokenBucket(uint64_t bytesPerSecond, uint64_t burstBytes)
    : rate_(bytesPerSecond),
      burstMicros_(bytesPerSecond ? std::min<uint64_t>(burstBytes, UINT64_MAX / kMicros) * kMicros / bytesPerSecond
                                  : 0) {}

uint64_t TokenBucket::take(uint64_t bytes, uint64_t now) {
  if (rate_ == 0) return 0;
  if (!started_ || paidUntil_ < now) {
    // Idle time is not saved up beyond the burst.
    paidUntil_ = now;
    carry_ = 0;
    started_ = true;
  }
  // bytes * 1e6 / rate, keeping the remainder so that small takes add up exactly.
  const uint64_t whole = bytes / rate_, part = bytes % rate_;
  // At rate 3, three takes of 1 byte add 333333, 333333 and 333334 microseconds, exactly one
  // second.
  const uint64_t scaled = part * kMicros + carry_;
  paidUntil_ += whole * kMicros + scaled / rate_;
  carry_ = scaled % rate_;
  const uint64_t allowed = now + burstMicros_;
  return paidUntil_ > allowed ? paidUntil_ - allowed : 0;
}

void TokenBucket::giveBack(uint64_t bytes) {
  if (rate_ == 0 || !started_) return;
  const uint64_t whole = bytes / rate_, part = bytes % rate_;
  const uint64_t micros = whole * kMicros + part * kMicros / rate_;
  paidUntil_ = paidUntil_ > micros ? paidUntil_ - micros : 0;
}

uint64_t burstForRate(uint64_t bytesPerSecond) { return std::max<uint64_t>(32768, bytesPerSecond / 10); }

uint32_t readSizeForRate(uint64_t bytesPerSecond, uint32_t buffer) {
  if (bytesPerSecond == 0) return buffer;
  // A rate of 1000000 gives 20000 bytes; `buffer` wins even when it is below 4096.
  const uint64_t size = std::max<uint64_t>(4096, bytesPerSecond / 50);
  return static_cast<uint32_t>(std::min<uint64_t>(size, buffer));
}
