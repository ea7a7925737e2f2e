// The player's pause of the transfers: while it holds, no transfer reads another byte and
// no attempt starts; what was fetched stays where it is (in its file or part). A
// connection left idle meanwhile may be dropped by the server: the attempt it breaks goes
// again from what is on disk, uncounted. Set from the window thread; waited on by any.
#pragma once
#include <windows.h>

#include <cstdint>

void setTransfersPaused(bool paused);
bool transfersPaused();
// Returns at once when not paused; else waits for the resume. False when cancel was
// signalled first.
bool awaitTransfersResumed(HANDLE cancel);
// Counts the pauses begun; an attempt compares it before and after itself.
uint32_t pausesBegun();
// True when a pause began after `before` was read, or one holds now: a failure then may
// be the pause's doing rather than the server's.
bool pausedSince(uint32_t before);
