/*
 * Opens the launcher log once per process, in a temporary folder kept until exit. A LogWatch notes
 * the log's size when made, and messages() reads the file again from that byte on.
 */
#include "support/log_watch.h"

#include <memory>

#include "base/log.h"
#include "base/process.h"
#include "support/test_support.h"

namespace {

const std::wstring& logFile() {
  static std::unique_ptr<TempDir> dir;
  static std::wstring path;
  if (!dir) {
    dir = std::make_unique<TempDir>();
    ScopedBaseDir base(dir->path());
    openLog();
    path = dir->file(L"Log\\KVLauncher.log");
  }
  return path;
}

}  // namespace

LogWatch::LogWatch() : start_(readBytes(logFile()).size()) {}

std::vector<std::string> LogWatch::messages() const {
  const std::string text = readBytes(logFile());
  std::vector<std::string> out;
  size_t at = start_;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    // Text after the first "] " is the message; lines without it are skipped.
    const size_t bracket = line.find("] ");
    if (bracket != std::string::npos) out.push_back(line.substr(bracket + 2));
    at = end + 2;
  }
  return out;
}
