/*
 * Judges progress window by window; the next window starts at the check that found enough bytes,
 * not at a fixed time.
 */
#include "formats/transfer_pace.h"

bool TransferPace::tooSlow(uint64_t tick, uint64_t bytesSoFar) {
  if (tick - windowStart_ < kSlowWindowMs) return false;
  if (bytesSoFar - bytesAtWindowStart_ < kSlowBytes) return true;
  windowStart_ = tick;
  bytesAtWindowStart_ = bytesSoFar;
  return false;
}

const char* tooSlowText() { return "too slow (less than 1 KiB in 60 s)"; }
