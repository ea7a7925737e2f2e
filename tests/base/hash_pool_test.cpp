#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "base/files.h"
#include "base/handles.h"
#include "base/hash_pool.h"
#include "base/sha256.h"
#include "support/test_support.h"

namespace {

// Waits until `flag` holds or 10 s pass.
bool pollFor(const std::function<bool()>& flag) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!flag()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Sleep(1);
  }
  return true;
}

}  // namespace

TEST(HashPool, DefaultThreadsFollowTheMachine) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const unsigned expected = std::max(1u, std::min(16u, static_cast<unsigned>(info.dwNumberOfProcessors)));
  EXPECT_EQ(defaultHashThreads(), expected);
  EXPECT_EQ(HashPool().threads(), expected);
  EXPECT_EQ(HashPool(3).threads(), 3u);
}

// Items finish in a scrambled order; every one runs once and the caller sees them in order,
// on its own thread, run after run of the same pool.
TEST(HashPool, AppliesInItemOrderOnTheCallersThread) {
  HashPool pool(4);
  for (size_t count : {size_t(0), size_t(1), size_t(7), size_t(300)}) {
    std::vector<std::atomic<int>> runs(count);
    std::vector<size_t> applied;
    std::set<DWORD> workers;
    std::mutex workersLock;
    const DWORD caller = GetCurrentThreadId();
    bool applyOnCaller = true;
    ASSERT_TRUE(pool.runOrdered(
        count,
        [&](size_t i) {
          if (i % 5 == 0) Sleep(2);  // later items overtake earlier ones
          ++runs[i];
          std::lock_guard<std::mutex> lock(workersLock);
          workers.insert(GetCurrentThreadId());
        },
        [&](size_t i) {
          applied.push_back(i);
          applyOnCaller = applyOnCaller && GetCurrentThreadId() == caller;
        },
        nullptr));
    ASSERT_EQ(applied.size(), count);
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(applied[i], i);
      EXPECT_EQ(runs[i].load(), 1) << i;
    }
    EXPECT_TRUE(applyOnCaller);
    EXPECT_LE(workers.size(), 4u);
    EXPECT_EQ(workers.count(caller), 0u);
  }
}

// While the first result waits to be applied, the threads start no item beyond the window:
// results kept for their turn stay few, however fast the work goes.
TEST(HashPool, StartsNoFurtherAheadThanItsWindow) {
  HashPool pool(4);
  const size_t count = HashPool::kAheadLimit * 3;
  std::atomic<size_t> furthest{0};
  size_t beyond = 0;
  ASSERT_TRUE(pool.runOrdered(
      count,
      [&](size_t i) {
        size_t seen = furthest.load();
        while (i > seen && !furthest.compare_exchange_weak(seen, i)) {
        }
      },
      [&](size_t i) {
        // The old pool ran to the end meanwhile; this one stops at the window.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (i == 0 && furthest.load() < HashPool::kAheadLimit + 4 && std::chrono::steady_clock::now() < deadline)
          Sleep(1);
        if (furthest.load() >= i + 1 + HashPool::kAheadLimit + 4) ++beyond;
      },
      nullptr));
  EXPECT_EQ(beyond, 0u) << "results applied while an item beyond the window had started";
  EXPECT_EQ(furthest.load(), count - 1);
}

// A start order decides which items the threads take first; the results still come back
// in item order. One thread makes the start order visible.
TEST(HashPool, StartsInTheGivenOrderAndAppliesInItemOrder) {
  HashPool pool(1);
  const std::vector<size_t> order = {4, 2, 0, 1, 3};
  std::vector<size_t> started, applied;
  ASSERT_TRUE(pool.runOrdered(
      order.size(), [&](size_t i) { started.push_back(i); }, [&](size_t i) { applied.push_back(i); }, nullptr,
      std::function<void()>(), &order));
  EXPECT_EQ(started, order);
  EXPECT_EQ(applied, (std::vector<size_t>{0, 1, 2, 3, 4}));
}

// Four items that each wait for all four to be running at once can only finish in parallel.
TEST(HashPool, RunsItemsAtTheSameTime) {
  HashPool pool(4);
  std::atomic<int> inside{0};
  std::atomic<bool> allMet{true};
  ASSERT_TRUE(pool.runOrdered(
      4,
      [&](size_t) {
        ++inside;
        if (!pollFor([&] { return inside.load() >= 4; })) allMet = false;
      },
      [](size_t) {}, nullptr));
  EXPECT_TRUE(allMet.load());
}

// Cancel while items are running: nothing new starts, the running ones are waited for, and
// nothing after the cancel is applied.
TEST(HashPool, CancelStopsEveryThread) {
  HashPool pool(2);
  UniqueHandle cancel(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<int> started{0}, running{0};
  std::vector<size_t> applied;
  std::thread canceller([&] {
    pollFor([&] { return started.load() >= 3; });
    SetEvent(cancel.get());
  });
  const bool finished = pool.runOrdered(
      1000,
      [&](size_t i) {
        ++running;
        ++started;
        if (i >= 1) pollFor([&] { return isSignalled(cancel.get()); });
        --running;
      },
      [&](size_t i) { applied.push_back(i); }, cancel.get());
  canceller.join();
  EXPECT_FALSE(finished);
  EXPECT_EQ(running.load(), 0);       // every worker is out of its item
  EXPECT_LE(started.load(), 4);       // the two running and at most one more each
  EXPECT_LE(applied.size(), 1u);      // only item 0 could finish before the cancel
  // The pool still works after a cancelled run.
  ResetEvent(cancel.get());
  size_t count = 0;
  EXPECT_TRUE(pool.runOrdered(10, [](size_t) {}, [&](size_t) { ++count; }, cancel.get()));
  EXPECT_EQ(count, 10u);
}

TEST(HashPool, IdleIsCalledWhileWaiting) {
  HashPool pool(1);
  int idles = 0;
  ASSERT_TRUE(pool.runOrdered(1, [](size_t) { Sleep(350); }, [](size_t) {}, nullptr, [&] { ++idles; }));
  EXPECT_GE(idles, 1);
}

TEST(Sha256, FileRangesAndShortFiles) {
  openSha256Provider();
  TempDir dir;
  const std::wstring path = dir.file(L"pack.bin");
  std::string bytes(3 * 1048576 + 17, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4099);
  ASSERT_TRUE(writeBytes(path, bytes));
  struct Case {
    uint64_t offset, length;
    bool ok;
  } cases[] = {{0, bytes.size(), true},   {5, 0, true},
               {1048570, 1048600, true},  {bytes.size() - 1, 1, true},
               {bytes.size() - 1, 2, false}, {bytes.size() + 10, 1, false}};
  for (const Case& c : cases) {
    std::string digest;
    EXPECT_EQ(hashFileRangeSha256(path, c.offset, c.length, digest), c.ok) << c.offset << "+" << c.length;
    if (c.ok) {
      EXPECT_EQ(digest, sha256Hex(bytes.data() + c.offset, static_cast<size_t>(c.length)));
    }
  }
  std::string digest;
  EXPECT_FALSE(hashFileRangeSha256(dir.file(L"missing.bin"), 0, 1, digest));
}
