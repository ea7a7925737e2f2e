// Helper of the INI tests: the launcher's log of this test process (opened once), so a test
// can see the lines an operation wrote. Test thread.
#pragma once
#include <windows.h>

#include <memory>
#include <string>

#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "base/wintext.h"
#include "support/test_support.h"

// The log is opened once per process; every test reads what it added after its start.
class LogWatch {
 public:
  LogWatch() : start_(readBytes(logPath()).size()) {}
  std::string added() const { return readBytes(logPath()).substr(start_); }
  bool has(const std::string& text) const { return added().find(text) != std::string::npos; }
  size_t count(const std::string& text) const {
    const std::string log = added();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

 private:
  static std::wstring logPath() {
    static std::unique_ptr<TempDir> dir;
    if (!dir) {
      dir.reset(new TempDir);
      ScopedBaseDir base(dir->path());
      openLog();
    }
    return dir->file(L"Log\\KVLauncher.log");
  }
  size_t start_;
};
