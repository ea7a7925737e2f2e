// The worker threads of a download pass: body(i) on each of `count` threads, waited for
// to the last. When not one thread can be made, worker 0 runs on the calling thread, so a
// pass still goes on. The body owns its own locking.
#pragma once
#include <functional>

void runWorkers(int count, const std::function<void(int worker)>& body);
