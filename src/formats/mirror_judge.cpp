#include "formats/mirror_judge.h"

#include <algorithm>

double paceRate(Pace pace) {
  return static_cast<double>(pace.bytes) / static_cast<double>(std::max<uint64_t>(pace.ms, 1));
}

bool shouldTakeBack(Pace soFar, uint64_t remaining, double fastestOther) {
  if (soFar.ms < kTakeBackJudgeMs || fastestOther <= 0 || remaining == 0) return false;
  const double elsewhere = static_cast<double>(remaining) / fastestOther;
  const double limit = kTakeBackFactor * elsewhere + kTakeBackSlackMs;
  // A transfer that moved nothing in the whole time would take for ever here.
  if (soFar.bytes == 0) return true;
  return static_cast<double>(remaining) / paceRate(soFar) > limit;
}
