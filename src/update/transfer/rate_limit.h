// The launcher's one limit on its transfer rate, shared by every transfer thread, so that
// all of them together keep to it. Set between runs; used from any thread.
#pragma once
#include <windows.h>

#include <cstdint>

// 0: no limit. Starts a fresh bucket.
void setTransferLimit(uint64_t bytesPerSecond);
uint64_t transferLimit();

// How much to read at a time from a transfer with a buffer of `buffer` bytes.
uint32_t transferReadSize(uint32_t buffer);
// Before reading up to `bytes`: waits while the transfers are paused, then as long as the
// limit asks. False when cancel was signalled during the wait.
bool awaitTransfer(uint32_t bytes, HANDLE cancel);
// After the read: the part of `awaitTransfer`'s bytes that did not come.
void unusedTransfer(uint32_t bytes);
