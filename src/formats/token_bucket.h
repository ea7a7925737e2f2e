// The arithmetic of a byte-rate limit (a token bucket kept as the time its debt is paid
// off): callers say how many bytes they move and when, and learn how long to wait. Pure;
// one caller at a time (update/transfer/rate_limit.h shares it between threads).
#pragma once
#include <cstdint>

class TokenBucket {
 public:
  // bytesPerSecond 0: no limit. burstBytes may move at once after a quiet spell; beyond it
  // every caller waits its turn, so many callers together keep to the rate.
  TokenBucket(uint64_t bytesPerSecond, uint64_t burstBytes);

  // `bytes` are reserved at nowMicros (never earlier than an earlier call's time); returns
  // the microseconds to wait before moving them so that the rate holds.
  uint64_t take(uint64_t bytes, uint64_t nowMicros);
  // Part of a reservation that was not moved after all (a short read), for the next caller.
  void giveBack(uint64_t bytes);

  uint64_t rate() const { return rate_; }

 private:
  uint64_t rate_;
  uint64_t burstMicros_;  // the burst as time at the rate
  uint64_t paidUntil_ = 0;  // when everything taken so far has been paid for at the rate
  uint64_t carry_ = 0;      // remainder of the last division, in bytes * 1e6
  bool started_ = false;
};

// The burst of a limit: a tenth of a second of it, at least 32 KiB, so that the rate is
// smooth within a second.
uint64_t burstForRate(uint64_t bytesPerSecond);
// How much one transfer thread should read at a time under a limit: about 20 ms of the
// rate, 4 KiB to `buffer`; the whole buffer without a limit.
uint32_t readSizeForRate(uint64_t bytesPerSecond, uint32_t buffer);
