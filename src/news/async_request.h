// A WinHTTP request in asynchronous mode whose steps are waited for on the calling thread
// under one deadline for the whole exchange and a cancel event: a server sending a byte
// now and then restarts every time-out of its own, but cannot hold the caller past the
// deadline. When the wait ends early the request is closed and the caller goes on; the
// system's late notices find their record alive until the handle's closing notice.
// One calling thread per request.
#pragma once
#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <string>

class AsyncRequest {
 public:
  // cancel may be null; the deadline counts from here.
  AsyncRequest(HANDLE cancel, DWORD deadlineMs);
  ~AsyncRequest();  // closes the request
  AsyncRequest(const AsyncRequest&) = delete;
  AsyncRequest& operator=(const AsyncRequest&) = delete;

  // Takes the request (opened on a session made with WINHTTP_FLAG_ASYNC), closing it when
  // its notices cannot be routed here; false then, with GetLastError set.
  bool attach(HINTERNET request);
  HINTERNET get() const { return request_; }

  // Each step: true when it completed; false with error() the system's error code, or
  // with stopped() saying why the wait was given up.
  bool send(const std::wstring& headers);
  bool receive();
  // Appends what has arrived, at most maximum bytes; got 0 at the end of the body.
  bool read(std::string& out, DWORD maximum, DWORD& got);

  // Why a wait was given up, and the same in the log's words ("", "cancelled", "deadline passed").
  enum class Stop { None, Cancelled, Deadline };
  DWORD error() const { return error_; }
  Stop stop() const { return stop_; }
  const char* stopped() const;

 private:
  struct Shared;
  static void CALLBACK notice(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length);
  bool started(BOOL called);
  bool await();

  Shared* shared_;
  HINTERNET request_ = nullptr;
  HANDLE cancel_;
  uint64_t deadline_;
  DWORD error_ = 0;
  Stop stop_ = Stop::None;
};
