// The unit tests' view of the launcher log: opened once per test process in a folder of its
// own; a LogWatch hands back the messages written since it was made. Test thread only.
#pragma once
#include <string>
#include <vector>

class LogWatch {
 public:
  LogWatch();
  std::vector<std::string> messages() const;  // without the time and process prefix

 private:
  size_t start_;
};
