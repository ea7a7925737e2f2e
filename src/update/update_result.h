// What an update run reports besides its result code, filled in by the run and its
// download passes. One run's thread.
#pragma once
#include <string>

struct UpdateResult {
  bool skinImagesUpdated = false;
  bool screenListUpdated = false;
  std::string relaunchDigest;  // set with result 4: digest of the launcher just installed
};
