#include "base/guarded_call.h"

#include <windows.h>

// GCC has no __try/__except for 32-bit Windows, so the guard registers its own frame in
// the thread's exception-handler chain (the list headed at fs:[0]). The system consults
// that frame only after every handler the library registered below it has declined, so
// exceptions the library handles itself pass untouched.

namespace {

struct GuardFrame {
  GuardFrame* next;  // the system's registration record: next, then handler
  void* handler;
  void* resume[5];   // __builtin_setjmp buffer
  volatile LONG unwinding;
  volatile DWORD code;  // the exception that ended the call
};

inline GuardFrame* chainHead() {
  GuardFrame* head;
  asm volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

inline void setChainHead(GuardFrame* head) {
  asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

extern "C" EXCEPTION_DISPOSITION __cdecl guardHandler(EXCEPTION_RECORD* record, void* establisher,
                                                      CONTEXT*, void*) {
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
    return ExceptionContinueSearch;
  GuardFrame* frame = static_cast<GuardFrame*>(establisher);
  if (frame->unwinding == 0) frame->code = record->ExceptionCode;
  // Let the library's own frames below ours clean up, as an __except block would; if that
  // cleanup faults again, leave without a second unwind.
  if (InterlockedExchange(&frame->unwinding, 1) == 0) RtlUnwind(frame, nullptr, record, nullptr);
  __builtin_longjmp(frame->resume, 1);
}

}  // namespace

__attribute__((noinline)) int guardedCall(GuardedFunction fn, void* context,
                                          unsigned long* faultCode) {
  GuardFrame frame;
  frame.handler = reinterpret_cast<void*>(&guardHandler);
  frame.unwinding = 0;
  frame.code = 0;
  frame.next = chainHead();
  if (__builtin_setjmp(frame.resume)) {
    // Back from the handler: whatever the dispatcher or the library left in the chain
    // lived on stack that is gone now.
    setChainHead(frame.next);
    if (faultCode) *faultCode = frame.code;
    return kGuardedFault;
  }
  setChainHead(&frame);
  int result = fn(context);
  setChainHead(frame.next);
  return result;
}
