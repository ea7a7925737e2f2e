// Whether a transfer still moves: one that brings less than kSlowBytes in a window of
// kSlowWindowMs is given up, so a server that trickles a byte now and then (each byte
// restarting the receive time-out) cannot hold a run for ever. Pure, one transfer per
// object.
#pragma once
#include <cstdint>

constexpr uint64_t kSlowWindowMs = 60000;
constexpr uint64_t kSlowBytes = 1024;

class TransferPace {
 public:
  explicit TransferPace(uint64_t startTick) : windowStart_(startTick) {}
  // Called after every read (or failed read) with the tick and the bytes moved so far;
  // true once a whole window has passed with fewer than kSlowBytes in it.
  bool tooSlow(uint64_t tick, uint64_t bytesSoFar);

 private:
  uint64_t windowStart_;
  uint64_t bytesAtWindowStart_ = 0;
};

// The error text of an abandoned transfer.
const char* tooSlowText();
