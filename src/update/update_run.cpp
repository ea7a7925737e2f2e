#include "update/update_run.h"

#include "base/log.h"

// Placeholder until the update run lands.
int runUpdate(const LauncherSettings&, IUpdateSink& sink, HANDLE, bool, const std::string&,
              UpdateResult&) {
  sink.status(0, 0, 0, std::string());
  logPrintf("the update run is not available in this build");
  sink.status(1, 0, 0, "the update run is not available in this build");
  return 1;
}
