#include "update/retry.h"

#include "base/files.h"

uint32_t retryDelay(int retry) { return retry < 5 ? 1000u << retry : 30000u; }

RetryPolicy::Step RetryPolicy::retry(const RetryLine& line) {
  if (retries_ >= kMaxRetries) return Step::GiveUp;
  ++retries_;
  if (line) line(retries_);
  return waitOrSleep(cancel_, retryDelay(retries_)) ? Step::Cancelled : Step::Again;
}

bool busyWait(const std::string& error, uint32_t httpStatus, uint64_t& busySince, HANDLE cancel,
              int workerIndex, bool& cancelled) {
  cancelled = false;
  if (error != "HTTP 503" && httpStatus != 503) {
    busySince = kNotBusy;
    return false;
  }
  const uint64_t now = GetTickCount64();
  if (busySince == kNotBusy) busySince = now;
  if (now - busySince >= 600000) return false;
  cancelled = waitOrSleep(cancel, static_cast<uint32_t>((workerIndex % 8) * 700 + 3000));
  return true;
}
