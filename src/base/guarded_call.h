// A fence around calls into a foreign library: a fault inside the call (an access
// violation, an illegal instruction, any structured exception it does not handle itself)
// ends the call with a fixed value instead of ending the process. Any thread; the guards
// of one thread nest.
#pragma once
#include <type_traits>

constexpr int kGuardedFault = -2;

using GuardedFunction = int (*)(void* context);

// fn(context), or kGuardedFault when a structured exception left fn unhandled. The frames
// inside fn are unwound; objects with destructors must not live across a fault in fn.
// faultCode, when given, receives the exception code of such a fault.
int guardedCall(GuardedFunction fn, void* context, unsigned long* faultCode = nullptr);

// The same for any callable returning int (or void, which yields 0).
template <typename F>
int guarded(F&& f, unsigned long* faultCode = nullptr) {
  return guardedCall(
      [](void* p) -> int {
        F& call = *static_cast<typename std::remove_reference<F>::type*>(p);
        if constexpr (std::is_void<decltype(call())>::value) {
          call();
          return 0;
        } else {
          return static_cast<int>(call());
        }
      },
      const_cast<void*>(static_cast<const void*>(&f)), faultCode);
}
