// What an update run reports about the optional content (HD packs, voice packs): plain
// facts, shared by the engine that measures them and the window that shows them.
#pragma once
#include <cstdint>

struct ResourcesInfo {
  bool hdValid = false;
  int32_t hdInstalled[3] = {0, 0, 0};
  uint64_t hdSize[3] = {0, 0, 0};
  uint64_t hdReplacedSize[3] = {0, 0, 0};
  uint64_t standardTotal = 0;
  uint64_t allHdTotal = 0;
  uint64_t currentTotal = 0;
  bool voiceValid = false;
  int32_t voiceInstalled[2] = {0, 0};
  uint32_t voiceAvailable[2] = {0, 0};
  uint64_t voiceSize[2] = {0, 0};
};
