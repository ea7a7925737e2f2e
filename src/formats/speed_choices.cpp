/*
 * Turns a fixed set of MiB/s rates into KB/s limits, labels each from its converted value, and
 * marks the one equal to the current setting.
 */
#include "formats/speed_choices.h"

#include "formats/progress_readout.h"

namespace {
constexpr uint32_t kOfferedMebibytes[] = {1, 2, 5, 10, 20};
}

uint32_t kbpsForMebibytes(uint32_t mebibytes) {
  const uint64_t bytes = uint64_t{mebibytes} * 1048576;
  // Rounds up: 2 MiB is 2097152 bytes, and (2097152 + 999) / 1000 gives 2098.
  return static_cast<uint32_t>((bytes + 999) / 1000);
}

std::vector<SpeedChoice> speedChoices(uint32_t currentKBps) {
  std::vector<SpeedChoice> out;
  out.push_back({0, std::wstring(), currentKBps == 0, false});
  bool offered = currentKBps == 0;
  for (uint32_t mebibytes : kOfferedMebibytes) {
    const uint32_t kbps = kbpsForMebibytes(mebibytes);
    out.push_back({kbps, formatRate(kbps * 1000.0), kbps == currentKBps, false});
    offered = offered || kbps == currentKBps;
  }
  if (!offered) out.insert(out.begin(), {currentKBps, formatRate(currentKBps * 1000.0), true, true});
  return out;
}
