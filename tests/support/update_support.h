// Helpers of the engine's unit tests: manifest entries, digests, files in the game folder
// and a sink that records what the engine reports. Test thread only (the sink: whichever
// thread the engine reports on, one at a time).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "formats/manifest.h"
#include "update/report/update_sink.h"

std::string digestOf(const std::string& bytes);  // SHA-256, lower-case hex
// An entry for content at path; flags as in a manifest line ("-", "k", "L", ...).
ManifestFile manifestFile(const std::string& path, const std::string& content, const std::string& flags = "-");
// Writes the file under the game folder (baseDir), making its folders.
bool writeGameFile(const std::string& path, const std::string& bytes);

struct SinkStatus {
  UpdateStatus code;
  int32_t a, b;
  std::string text;
  Trouble trouble = Trouble::None;  // a failure's
};

class RecordingSink : public IUpdateSink {
 public:
  std::vector<SinkStatus> statuses;
  std::vector<std::pair<uint64_t, uint64_t>> reports;  // (done, total) of each progress report
  std::function<void(ProgressKind, uint64_t done)> onProgress;

  std::vector<std::string> statusLines() const;  // each as "code a b text"
  void status(UpdateStatus code, int32_t a, int32_t b, const std::string& text) override;
  void failed(UpdateStatus code, int32_t a, int32_t b, const Failure& failure) override;
  void progress(ProgressKind kind, uint64_t done, uint64_t total) override;
  void version(int64_t, const std::string&, const std::string&) override {}
};
