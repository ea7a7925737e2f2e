// How the update engine reports: status, progress, the manifest's version and the facts
// about optional content. Called by the update thread and, during downloads, by transfer
// threads under the scheduler's lock, so calls never overlap. A sink never calls back.
#pragma once
#include <cstdint>
#include <string>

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

class IUpdateSink {
 public:
  virtual ~IUpdateSink() = default;
  virtual void status(int32_t code, int32_t a, int32_t b, const std::string& text) = 0;
  virtual void progress(int32_t kind, uint64_t done, uint64_t total) = 0;
  virtual void version(int64_t version, const std::string& clientVersion, const std::string& label) = 0;
  virtual void resources(const ResourcesInfo& info) {}
};
