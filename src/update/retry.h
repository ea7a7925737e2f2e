// The engine's retry policy: eight attempts with growing waits, and patient waits on a
// busy server (503) that do not count as attempts. Any thread.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

constexpr int kMaxRetries = 7;  // eight attempts in all

// 2, 4, 8, 16, 30, 30, 30 seconds before retries 1 to 7.
uint32_t retryDelay(int retry);

// Not busy yet; the value a caller's busy-since tick starts with.
constexpr uint64_t kNotBusy = ~0ull;

// Waits out a 503 answer for up to ten minutes of uninterrupted busy answers, staggered by
// worker index. True when it waited; cancelled is set when the cancel event cut it short.
bool busyWait(const std::string& error, uint32_t httpStatus, uint64_t& busySince, HANDLE cancel,
              int workerIndex, bool& cancelled);

// The policy as every transfer loop uses it: one per transfer (not shared between threads),
// asked after each failed attempt what comes next.
class RetryPolicy {
 public:
  enum class Step {
    Again,      // waited out a retry delay: attempt again (one retry counted)
    Busy,       // waited on a busy server: attempt again (nothing counted)
    GiveUp,     // the retries are used up
    Cancelled,  // the cancel event cut a wait short
  };
  // Called with the retry's number (1 to kMaxRetries) before its wait, to log it.
  using RetryLine = std::function<void(int retry)>;

  explicit RetryPolicy(HANDLE cancel, int workerIndex = 0) : cancel_(cancel), worker_(workerIndex) {}

  // Busy wait first, then a counted retry.
  Step afterFailure(const std::string& error, uint32_t httpStatus, const RetryLine& line) {
    bool cancelled = false;
    if (busyWait(error, httpStatus, busySince_, cancel_, worker_, cancelled))
      return cancelled ? Step::Cancelled : Step::Busy;
    return retry(line);
  }
  // Only the busy wait: true when it waited (cancelled tells whether it was cut short).
  bool waitIfBusy(const std::string& error, uint32_t httpStatus, bool& cancelled) {
    return busyWait(error, httpStatus, busySince_, cancel_, worker_, cancelled);
  }
  void notBusy() { busySince_ = kNotBusy; }
  // Only the counted retry.
  Step retry(const RetryLine& line);
  int retries() const { return retries_; }

 private:
  HANDLE cancel_;
  int worker_;
  int retries_ = 0;
  uint64_t busySince_ = kNotBusy;
};
