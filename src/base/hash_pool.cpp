#include "base/hash_pool.h"

#include <algorithm>

#include "base/files.h"

unsigned defaultHashThreads() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return std::max(1u, std::min(16u, static_cast<unsigned>(info.dwNumberOfProcessors)));
}

HashPool::HashPool(unsigned threads) : size_(threads ? std::min(threads, 64u) : defaultHashThreads()) {}

HashPool::~HashPool() {
  {
    // Set under the lock, so a worker that has just tested quit_ and is about to sleep cannot miss
    // the wake-up.
    Locked lock(mutex_);
    quit_ = true;
  }
  wake_.wakeAll();
  for (std::thread& worker : workers_) worker.join();
}

void HashPool::start() {
  if (!workers_.empty()) return;
  for (unsigned i = 0; i < size_; ++i) workers_.emplace_back([this] { workerLoop(); });
}

void HashPool::workerLoop() {
  Locked lock(mutex_);  // released around each item
  unsigned seen = 0;  // threads start with the first batch, which they must not miss
  for (;;) {
    while (!(quit_ || (work_ && generation_ != seen))) wake_.wait(mutex_, INFINITE);
    if (quit_) return;
    seen = generation_;
    ++active_;
    while (!stop_ && next_ < count_ && !isSignalled(cancel_)) {
      if (!startOrder_ && next_ >= applied_ + kAheadLimit) {
        wake_.wait(mutex_, 100);
        continue;
      }
      const size_t item = startOrder_ ? (*startOrder_)[next_++] : next_++;
      const std::function<void(size_t)>& work = *work_;
      LeaveCriticalSection(&mutex_.native());
      work(item);
      EnterCriticalSection(&mutex_.native());
      finished_[item] = 1;
      done_.wakeOne();
    }
    --active_;
    done_.wakeOne();
  }
}

bool HashPool::runOrdered(size_t count, const std::function<void(size_t)>& work,
                          const std::function<void(size_t)>& apply, HANDLE cancel,
                          const std::function<void()>& idle, const std::vector<size_t>* startOrder) {
  if (count == 0) return !isSignalled(cancel);
  start();
  EnterCriticalSection(&mutex_.native());
  work_ = &work;
  startOrder_ = startOrder;
  cancel_ = cancel;
  count_ = count;
  next_ = 0;
  applied_ = 0;
  finished_.assign(count, 0);
  stop_ = false;
  ++generation_;
  wake_.wakeAll();

  bool cancelled = false;
  size_t applied = 0;
  while (applied < count) {
    // Items finishing out of order wake this thread too: it waits on for the next one.
    const DWORD waitStart = GetTickCount();
    for (DWORD waited = 0; !finished_[applied] && waited < 100; waited = GetTickCount() - waitStart)
      done_.wait(mutex_, 100 - waited);
    if (isSignalled(cancel)) {
      cancelled = true;
      break;
    }
    size_t ready = applied;
    while (ready < count && finished_[ready]) ++ready;
    LeaveCriticalSection(&mutex_.native());
    for (; applied < ready && !cancelled; ++applied) {
      cancelled = isSignalled(cancel);
      if (!cancelled) apply(applied);
    }
    if (!cancelled && idle) idle();
    EnterCriticalSection(&mutex_.native());
    if (cancelled) break;
    applied_ = applied;
    wake_.wakeAll();
  }
  // Every worker must be out of the batch before work goes out of scope.
  stop_ = true;
  wake_.wakeAll();  // workers waiting for the window to move
  while (active_ != 0) done_.wait(mutex_, INFINITE);
  work_ = nullptr;
  startOrder_ = nullptr;
  count_ = next_ = 0;
  finished_.clear();
  LeaveCriticalSection(&mutex_.native());
  return !cancelled;
}
