/*
 * Provokes real processor faults and raised exceptions inside guardedCall and checks that the
 * caller gets kGuardedFault back and can carry on. The small functions at the top each fault in
 * one way or return a known value; the tests run them singly, nested, deep in the stack, through
 * guarded with lambdas, and on many threads at once.
 */
#include "base/guarded_call.h"

#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// An address in the lowest part of memory, which Windows keeps unmapped. The pointer is volatile
// so that the compiler has to load it and cannot reason about the access beforehand.
void* volatile badAddress = reinterpret_cast<void*>(0x10);
// Volatile for the same purpose: with a known zero the compiler need not emit a division at all.
volatile int zero = 0;

int writeBadAddress(void*) {
  *static_cast<volatile int*>(badAddress) = 1;
  return 7;
}
int readBadAddress(void*) { return *static_cast<volatile int*>(badAddress); }
int illegalInstruction(void*) {
  asm volatile("ud2");
  return 7;
}
int divideByZero(void*) { return 100 / zero; }
int raiseCustom(void*) {
  RaiseException(0xE0001234, 0, 0, nullptr);
  return 7;
}
int raiseNonContinuable(void*) {
  RaiseException(0xE0005678, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  return 7;
}
// Calls itself until the counter is 0, then faults. Reading pad after the call keeps each frame
// alive, so a depth of 50 leaves 51 frames with at least 51 * 256 = 13056 bytes to unwind.
int deepFault(void* depth) {
  volatile char pad[256];
  pad[0] = 1;
  int n = *static_cast<int*>(depth);
  if (n == 0) return writeBadAddress(nullptr) + pad[0];
  --*static_cast<int*>(depth);
  return deepFault(depth) + pad[0];
}
int returnsArgument(void* p) { return *static_cast<int*>(p); }
// Gives 41 only if the inner call reported the fault, so 41 from the outer call shows that the
// fault did not travel further.
int innerGuardCatches(void*) { return guardedCall(&writeBadAddress, nullptr) == kGuardedFault ? 41 : 0; }

// On 32-bit Windows fs:0 holds the start of the current thread's chain of exception handlers.
void* chainHead() {
  void* head;
  asm volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

}  // namespace

TEST(GuardedCall, FaultsOfEveryKindYieldTheFaultValue) {
  struct Case {
    const char* name;
    GuardedFunction fn;
  } cases[] = {
      {"write to an unmapped address", &writeBadAddress},
      {"read from an unmapped address", &readBadAddress},
      {"illegal instruction", &illegalInstruction},
      {"integer division by zero", &divideByZero},
      {"raised exception", &raiseCustom},
      {"non-continuable raised exception", &raiseNonContinuable},
  };
  for (const Case& c : cases) {
    // Taken before the call: a handler left in the chain after a fault would make the two values
    // differ.
    void* before = chainHead();
    EXPECT_EQ(kGuardedFault, guardedCall(c.fn, nullptr)) << c.name;
    EXPECT_EQ(before, chainHead()) << c.name << ": the handler chain is restored";
    int value = 5;
    EXPECT_EQ(5, guardedCall(&returnsArgument, &value)) << c.name << ": the next call works";
  }
}

TEST(GuardedCall, ResultsPassThroughAndFaultsDeepInTheStackAreCaught) {
  // kGuardedFault itself is left out, since a function returning it could not be told from one
  // that faulted.
  for (int value : {0, 1, -1, 150, kGuardedFault + 1, 65535}) {
    EXPECT_EQ(value, guardedCall(&returnsArgument, &value));
  }
  int depth = 50;
  EXPECT_EQ(kGuardedFault, guardedCall(&deepFault, &depth));
}

TEST(GuardedCall, AnInnerGuardHandlesItsOwnFaultAndTheOuterCallCompletes) {
  EXPECT_EQ(41, guardedCall(&innerGuardCatches, nullptr));
}

TEST(GuardedCall, CallablesAndVoidResults) {
  int seen = 0;
  // A callable without a result yields 0, which keeps it apart from a fault.
  EXPECT_EQ(0, guarded([&] { seen = 3; }));
  EXPECT_EQ(3, seen);
  EXPECT_EQ(12, guarded([&] { return seen * 4; }));
  EXPECT_EQ(kGuardedFault, guarded([&] { writeBadAddress(nullptr); }));
}

TEST(GuardedCall, ManyThreadsFaultAtOnce) {
  std::atomic<int> faults{0}, results{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run; the two
    // counters are shared and outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Differs for each thread and round (thread 3, round 7 gives 3007), so a result handed to
        // the wrong thread would not be counted.
        int value = t * 1000 + i;
        if (guardedCall(&writeBadAddress, nullptr) == kGuardedFault) ++faults;
        if (guardedCall(&returnsArgument, &value) == value) ++results;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(16 * 50, faults.load());
  EXPECT_EQ(16 * 50, results.load());
}
