#include "news/async_request.h"

#include <atomic>

#include "base/handles.h"

// What the notices write: the caller reads it only after the step's event came.
struct AsyncRequest::Shared {
  std::atomic<int> owners{1};  // the caller, and the request handle once attached
  // Auto-reset: a wait that succeeds uses up the signal, so the next step starts with a clear
  // event.
  UniqueHandle done{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  DWORD error = 0;
  DWORD count = 0;  // bytes available or read
  // Kept in the record, not on the caller's stack, because a read still pending after a cancel or
  // timeout may write here.
  char buffer[16384];

  void release() {
    // fetch_sub returns the old count, so 1 means the last owner is leaving.
    if (owners.fetch_sub(1) == 1) delete this;
  }
};

AsyncRequest::AsyncRequest(HANDLE cancel, DWORD deadlineMs)
    : shared_(new Shared()), cancel_(cancel), deadline_(GetTickCount64() + deadlineMs) {}

AsyncRequest::~AsyncRequest() {
  if (request_) WinHttpCloseHandle(request_);  // its closing notice lets go of the record
  shared_->release();
}

void CALLBACK AsyncRequest::notice(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  Shared* shared = reinterpret_cast<Shared*>(context);
  if (!shared) return;
  switch (status) {
    // Returns without signalling, since release may just have deleted the record.
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: shared->release(); return;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      shared->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: shared->count = *static_cast<DWORD*>(info); break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: shared->count = length; break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: break;
    // Other notices complete no step; signalling for them would wake the caller too early.
    default: return;
  }
  SetEvent(shared->done.get());
}

bool AsyncRequest::attach(HINTERNET request) {
  if (!request) return false;
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(shared_);
  // The context is set before the callback, so notices find their record. On failure no callback
  // is in place and the owner count stays unchanged; the request is closed here, so the caller
  // must not use it again.
  if (!shared_->done || !WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
      WinHttpSetStatusCallback(request, notice, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                               0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    const DWORD error = GetLastError();
    WinHttpCloseHandle(request);
    SetLastError(error);
    return false;
  }
  shared_->owners.fetch_add(1);
  request_ = request;
  return true;
}

const char* AsyncRequest::stopped() const {
  switch (stop_) {
    case Stop::Cancelled: return "cancelled";
    case Stop::Deadline: return "deadline passed";
    case Stop::None: break;
  }
  return "";
}

bool AsyncRequest::started(BOOL called) {
  if (called) return await();
  error_ = GetLastError();
  return false;
}

bool AsyncRequest::await() {
  const uint64_t now = GetTickCount64();
  const DWORD left = now < deadline_ ? static_cast<DWORD>(deadline_ - now) : 0;
  const HANDLE waits[2] = {shared_->done.get(), cancel_};
  switch (WaitForMultipleObjects(cancel_ ? 2 : 1, waits, FALSE, left)) {
    case WAIT_OBJECT_0:
      error_ = shared_->error;
      return error_ == 0;
    case WAIT_OBJECT_0 + 1: stop_ = Stop::Cancelled; return false;
    case WAIT_TIMEOUT: stop_ = Stop::Deadline; return false;
    default: error_ = GetLastError(); return false;
  }
}

bool AsyncRequest::send(const std::wstring& headers) {
  return started(WinHttpSendRequest(request_, headers.c_str(), static_cast<DWORD>(headers.size()),
                                    WINHTTP_NO_REQUEST_DATA, 0, 0, reinterpret_cast<DWORD_PTR>(shared_)));
}

bool AsyncRequest::receive() { return started(WinHttpReceiveResponse(request_, nullptr)); }

bool AsyncRequest::read(std::string& out, DWORD maximum, DWORD& got) {
  got = 0;
  if (!started(WinHttpQueryDataAvailable(request_, nullptr))) return false;
  // Zero bytes available marks the end of the body: success with got at 0.
  if (shared_->count == 0) return true;
  DWORD want = shared_->count < maximum ? shared_->count : maximum;
  // With 40000 bytes available and a maximum of 20000, want becomes 20000 and then 16384; the rest
  // is left for later calls.
  if (want > sizeof shared_->buffer) want = sizeof shared_->buffer;
  if (!started(WinHttpReadData(request_, shared_->buffer, want, nullptr))) return false;
  // The read's own notice has replaced count, which may now be less than want.
  got = shared_->count;
  out.append(shared_->buffer, got);
  return true;
}
