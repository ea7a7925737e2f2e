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
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void HashPool::start() {
  if (!workers_.empty()) return;
  for (unsigned i = 0; i < size_; ++i) workers_.emplace_back([this] { workerLoop(); });
}

void HashPool::workerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  unsigned seen = 0;  // threads start with the first batch, which they must not miss
  for (;;) {
    wake_.wait(lock, [&] { return quit_ || (work_ && generation_ != seen); });
    if (quit_) return;
    seen = generation_;
    ++active_;
    while (!stop_ && next_ < count_ && !isSignalled(cancel_)) {
      const size_t item = next_++;
      const std::function<void(size_t)>& work = *work_;
      lock.unlock();
      work(item);
      lock.lock();
      finished_[item] = 1;
      done_.notify_one();
    }
    --active_;
    done_.notify_one();
  }
}

bool HashPool::runOrdered(size_t count, const std::function<void(size_t)>& work,
                          const std::function<void(size_t)>& apply, HANDLE cancel,
                          const std::function<void()>& idle) {
  if (count == 0) return !isSignalled(cancel);
  start();
  std::unique_lock<std::mutex> lock(mutex_);
  work_ = &work;
  cancel_ = cancel;
  count_ = count;
  next_ = 0;
  finished_.assign(count, 0);
  stop_ = false;
  ++generation_;
  wake_.notify_all();

  bool cancelled = false;
  size_t applied = 0;
  while (applied < count) {
    done_.wait_for(lock, std::chrono::milliseconds(100), [&] { return finished_[applied] != 0; });
    if (isSignalled(cancel)) {
      cancelled = true;
      break;
    }
    size_t ready = applied;
    while (ready < count && finished_[ready]) ++ready;
    lock.unlock();
    for (; applied < ready && !cancelled; ++applied) {
      cancelled = isSignalled(cancel);
      if (!cancelled) apply(applied);
    }
    if (!cancelled && idle) idle();
    lock.lock();
    if (cancelled) break;
  }
  // Every worker must be out of the batch before work goes out of scope.
  stop_ = true;
  done_.wait(lock, [&] { return active_ == 0; });
  work_ = nullptr;
  count_ = next_ = 0;
  finished_.clear();
  return !cancelled;
}
