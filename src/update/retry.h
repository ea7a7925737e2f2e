// The engine's retry policy: eight attempts with growing waits, and patient waits on a
// busy server (503) that do not count as attempts. Any thread.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

constexpr int kMaxRetries = 7;  // eight attempts in all

// 2, 4, 8, 16, 30, 30, 30 seconds before retries 1 to 7.
uint32_t retryDelay(int retry);

// Not busy yet; the value a caller's busy-since tick starts with.
constexpr uint64_t kNotBusy = ~0ull;

// Waits out a 503 answer for up to ten minutes of uninterrupted busy answers, staggered by
// worker index. True when it waited; cancelled is set when the cancel event cut it short.
bool busyWait(const std::string& error, uint32_t httpStatus, uint64_t& busySince, HANDLE cancel,
              int workerIndex, bool& cancelled);
