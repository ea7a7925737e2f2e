// Runs the shortcut repair's steps inside a guard. A step that throws loses only itself;
// after a processor fault (an access violation inside the shell, say) the shell's objects
// or the repair's own state may be broken, so the guard runs no further step. One thread
// runs steps at a time; any thread may ask whether it is broken.
#pragma once
#include <atomic>

#include "base/log.h"
#include "base/guarded_call.h"

enum class StepOutcome { Done, Exception, Crash };

class StepGuard {
 public:
  template <typename Step>
  StepOutcome run(Step step) {
    if (broken_) return StepOutcome::Crash;
    unsigned long code = 0;
    const int result = guarded(
        [&]() -> int {
          try {
            step();
            return 0;
          } catch (...) {
            return 1;
          }
        },
        &code);
    if (result == kGuardedFault) {
      logPrintf("lnk fix: crash 0x%08lX caught (ignored)", code);
      logPrintf("lnk fix: no further shortcut repair in this process");
      broken_ = true;
      return StepOutcome::Crash;
    }
    if (result != 0) {
      logPrintf("lnk fix: exception (ignored)");
      return StepOutcome::Exception;
    }
    return StepOutcome::Done;
  }
  bool broken() const { return broken_; }

 private:
  std::atomic<bool> broken_{false};
};
