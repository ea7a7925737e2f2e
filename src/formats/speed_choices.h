// The download speed limits the window offers, as [Server] MaxKBps values (kilobytes of
// 1000 bytes a second): no limit and round rates in MiB/s, the unit the progress line reads
// speeds in, so a chosen limit shows as its label there. Pure.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct SpeedChoice {
  uint32_t kbps = 0;    // 0: no limit
  std::wstring rate;    // "2.0 MiB/s"; empty for no limit
  bool current = false;
  bool custom = false;  // the file's own value, not one of the offered ones
};

// The least whole KB/s at or above n MiB/s.
uint32_t kbpsForMebibytes(uint32_t mebibytes);
// The offered choices with the current one marked; a current value that is none of them
// comes first, marked custom.
std::vector<SpeedChoice> speedChoices(uint32_t currentKBps);
