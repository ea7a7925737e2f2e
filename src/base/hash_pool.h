// The engine's hashing threads: as many as the machine has processors (at most 16),
// started with the first job and joined when the pool goes, so a run leaves none behind.
// Work runs on the pool's threads; results are applied on the caller's thread in item
// order, so whatever the caller builds from them comes out as a one-thread loop's would.
// One caller at a time.
#pragma once
#include <windows.h>

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "base/handles.h"

unsigned defaultHashThreads();  // the processors, 1 to 16

class HashPool {
 public:
  explicit HashPool(unsigned threads = 0);  // 0: defaultHashThreads()
  ~HashPool();
  HashPool(const HashPool&) = delete;
  HashPool& operator=(const HashPool&) = delete;

  unsigned threads() const { return size_; }
  static constexpr size_t kAheadLimit = 4096;  // items started beyond the next to apply

  // work(i) for every i below count on the pool's threads; apply(i) on this thread in
  // increasing i, each as soon as it and every item before it are done; idle() on this
  // thread whenever it wakes to wait (at least every 100 ms). When cancel is signalled no
  // item starts any more, the running ones are waited for (work should watch cancel too),
  // nothing more is applied (cancel is checked before each apply) and false comes back.
  // startOrder, when given, is the order in which the items start (a permutation of
  // 0..count-1): long items started first need not hold up the ones applied before them.
  // Without it, no item starts more than a few thousand ahead of the next to apply: results
  // waiting for their turn stay few however fast the work is.
  bool runOrdered(size_t count, const std::function<void(size_t)>& work, const std::function<void(size_t)>& apply,
                  HANDLE cancel, const std::function<void()>& idle = std::function<void()>(),
                  const std::vector<size_t>* startOrder = nullptr);

 private:
  void start();
  void workerLoop();

  const unsigned size_;
  std::vector<std::thread> workers_;
  CriticalSection mutex_;
  ConditionVariable wake_;  // workers: a new batch or the end
  ConditionVariable done_;  // caller: an item finished or a worker left the batch
  // The batch, guarded by mutex_.
  const std::function<void(size_t)>* work_ = nullptr;
  const std::vector<size_t>* startOrder_ = nullptr;
  HANDLE cancel_ = nullptr;
  size_t count_ = 0;
  size_t next_ = 0;
  size_t applied_ = 0;  // items applied so far; in index order, workers stay within a window of it
  std::vector<char> finished_;
  unsigned generation_ = 0;
  unsigned active_ = 0;  // workers inside the batch
  bool stop_ = false;
  bool quit_ = false;
};
