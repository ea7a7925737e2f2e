// When a transfer in flight is taken back from a slow server and asked of a faster one:
// its own pace against the fastest other server's, judged early. Pure; no state.
#pragma once
#include <cstdint>

// A transfer's own pace is judged once its body has run this long.
constexpr uint64_t kTakeBackJudgeMs = 1000;
// Taken back when at its own pace it would end this many times later than elsewhere...
constexpr uint32_t kTakeBackFactor = 4;
// ...plus this much, what a new request elsewhere costs before its first byte.
constexpr uint64_t kTakeBackSlackMs = 1000;

// Bytes moved in milliseconds of one connection (or of several, summed).
struct Pace {
  uint64_t bytes = 0;
  uint64_t ms = 0;
};

// Bytes per millisecond; a pace with bytes but no time counts as 1 ms.
double paceRate(Pace pace);

// A transfer that moved soFar and has remaining bytes left: true when at its own pace it
// would end far later than a server moving fastestOther bytes per millisecond per
// connection could deliver the rest. False before kTakeBackJudgeMs and without a faster
// server known (fastestOther 0).
bool shouldTakeBack(Pace soFar, uint64_t remaining, double fastestOther);
