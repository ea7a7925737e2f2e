#include "update/transfer/transfer_pause.h"

#include <atomic>

#include "base/files.h"

namespace {

std::atomic<bool> paused{false};
std::atomic<uint32_t> begun{0};

// Manual reset, set while the transfers run: the waits watch it beside their cancel event.
HANDLE runningEvent() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  return event;
}

}  // namespace

void setTransfersPaused(bool value) {
  const HANDLE running = runningEvent();
  if (value) {
    if (paused.exchange(true)) return;
    begun.fetch_add(1);
    if (running) ResetEvent(running);
  } else {
    if (!paused.exchange(false)) return;
    if (running) SetEvent(running);
  }
}

bool transfersPaused() { return paused.load(); }

bool awaitTransfersResumed(HANDLE cancel) {
  const HANDLE running = runningEvent();
  while (paused.load()) {
    HANDLE handles[2];
    DWORD count = 0;
    if (cancel) handles[count++] = cancel;
    if (running) handles[count++] = running;
    if (count == 0) {
      Sleep(100);
      continue;
    }
    // Slices of a second: a resume without an event (it could not be made) is still seen.
    const DWORD woke = WaitForMultipleObjects(count, handles, FALSE, 1000);
    if (cancel && woke == WAIT_OBJECT_0) return false;
  }
  return !isSignalled(cancel);
}

uint32_t pausesBegun() { return begun.load(); }

bool pausedSince(uint32_t before) { return paused.load() || begun.load() != before; }
