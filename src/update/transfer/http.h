// Plain HTTP to the patch and download servers over one process-wide WinHTTP session:
// requests with fixed time-outs, connections kept open between requests, counters of the
// connections started, error texts and the in-memory manifest fetch. The session is shared
// by every thread; each HttpRequest and each KeptConnection is used by one thread at a time.
#pragma once
#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "base/handles.h"
#include "formats/manifest.h"
#include "update/transfer/transfer_result.h"

struct LauncherSettings;

// Opens the session (user agent "KVLauncher/1.0", no proxy, synchronous) unless it is open.
// On failure it logs and every later request fails with system error 6.
void openHttpSession();
HINTERNET httpSession();  // null when the session could not be opened

// The port a request to host:port connects to, 0 refusing it (system error 1225). Waits it
// makes end early when cancel (may be null) is set. Set by the program before its first
// request (the game shield's relay); without one every port is used as given.
using PortLookup = int (*)(const std::wstring& host, int port, HANDLE cancel);
void setPortLookup(PortLookup lookup);

// Judges the server a request to host reached, once its answer's headers are in (WinHTTP
// resolves the name again for itself): empty when it may be used, else why not; the request
// then fails with system error 1225 and that text. Without one nothing is judged.
using PeerCheck = std::string (*)(const std::wstring& host, HINTERNET request);
void setPeerCheck(PeerCheck check);

// Element 0: TCP connections started by requests that carry a KeptConnection; elements
// 1-64: the same per slot (slot + 1). Only ever incremented; callers take differences.
constexpr unsigned kConnectionSlots = 64;
extern std::atomic<uint32_t> connectionCounters[kConnectionSlots + 1];

// A connection kept open between the requests of one transfer worker. The first request
// made with it creates the connection handle; later ones reuse it. Closed by the owner
// (or on destruction). One thread at a time.
class KeptConnection {
 public:
  explicit KeptConnection(unsigned slot = 0) : slot_(slot < kConnectionSlots ? slot : 0) {}
  KeptConnection(const KeptConnection&) = delete;
  KeptConnection& operator=(const KeptConnection&) = delete;
  KeptConnection(KeptConnection&&) = default;
  KeptConnection& operator=(KeptConnection&&) = default;

  unsigned slot() const { return slot_; }
  HINTERNET handle() const { return connection_.get(); }
  void close() { connection_.reset(); }

 private:
  friend class HttpRequest;
  UniqueInternet connection_;
  unsigned slot_;
};

class HttpRequest {
 public:
  HttpRequest() = default;
  ~HttpRequest() { close(); }
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // verb is L"GET" or L"HEAD". Time-outs in milliseconds: name resolution and connect take
  // connectMs, sending 15000, waiting for the headers receiveMs but at most 15000, reading the
  // body receiveMs. The port goes through the port lookup (error 1225 when it refuses);
  // cancel ends its waits. secure makes it HTTPS, with the system's certificate checks (a
  // kept connection is always used with the same scheme).
  bool openRequest(const std::wstring& host, int port, const wchar_t* verb,
                   const std::wstring& path, DWORD connectMs, DWORD receiveMs,
                   KeptConnection* kept = nullptr, HANDLE cancel = nullptr, bool secure = false);
  // "Connection: close" goes first unless the request has a kept connection. True means a
  // response arrived, whatever its status.
  bool sendRequest(const std::wstring& extraHeaders = std::wstring(), const void* body = nullptr,
                   DWORD bodyLength = 0);
  // The Content-Length header when it is one or more decimal digits; false otherwise.
  bool contentLength(uint64_t& value);
  // The raw text of one response header (WINHTTP_QUERY_...), as UTF-8.
  bool queryHeader(DWORD index, std::string& text);
  // Bytes read, 0 at the end of the body, -1 with lastError set. Every read keeps to the
  // launcher's transfer limit (update/rate_limit.h), so it may wait first (12017 when the
  // cancel event ends the wait) and read less than maximum.
  long readBody(void* buffer, DWORD maximum);
  std::string lastErrorText() const;
  // Sent with a kept connection and no new connection was started for it: it travelled
  // over one that was already open (which the server may have closed meanwhile).
  bool wentOverKeptConnection() const;
  // Closes the request and its own connection; a kept connection stays open.
  void close();

  uint32_t lastError = 0;
  uint32_t status = 0;
  KeptConnection* kept = nullptr;
  bool sentKept = false;
  uint32_t connectionsAtSend = 0;

 private:
  bool fail(DWORD code);
  std::wstring host_;
  std::string refusal_;  // why the peer check refused the server reached
  UniqueInternet connection_;  // only without a kept connection
  UniqueInternet request_;
  HANDLE cancel_ = nullptr;
};

// "12002 (timeout)" and the other texts of the WinHTTP errors that reach users; any other
// code as errorText gives it.
std::string httpErrorText(uint32_t code);
// One or more decimal digits, nothing else, no overflow.
bool parseHttpDecimal(const std::string& text, uint64_t& value);

// HEAD path with 5000 ms time-outs (over HTTPS when secure); true when any response
// arrives, else false with the system error in error when given.
bool probeServer(const std::wstring& host, int port, HANDLE cancel = nullptr, bool secure = false,
                 const std::wstring& path = L"/", uint32_t* error = nullptr);
// The WinHTTP errors of a server certificate the system does not accept (12175 on
// Windows, 12157 under wine, and the particular ones: date, name, CA, revocation).
bool isCertificateError(uint32_t code);

// GET path from the patch server into memory, with the manifest's time-outs; the cancel
// event cuts it short. Done for a whole 200 answer; HttpStatus (the body read all the same)
// for any other status; a 200 whose body is shorter than its Content-Length and other
// transport failures give Transport, a body over limit Unusable (refused before it is read
// when its Content-Length says so), a trickle TooSlow, and so does a body not read whole
// by the tick deadline (0 for none).
TransferResult fetchPatchFile(const LauncherSettings& settings, const std::wstring& path, uint64_t limit,
                              std::string& body, HANDLE cancel = nullptr, uint64_t deadline = 0);
// The same from any server (a mirror: HTTPS when secure).
TransferResult fetchSmallFile(const std::wstring& host, int port, bool secure, const std::wstring& path,
                              uint64_t limit, std::string& body, HANDLE cancel, uint64_t deadline);

// GET bytes first..last of path from the patch server into memory, as fetchPatchFile: Done
// for a 206 answer of that range, or of its start to the end of a shorter file; an answer
// that does not match the range is Unusable.
TransferResult fetchPatchRange(const LauncherSettings& settings, const std::wstring& path, uint64_t first,
                               uint64_t last, std::string& body, HANDLE cancel = nullptr, uint64_t deadline = 0);

constexpr uint64_t kManifestLimit = kManifestMaxBytes;
// GET "/manifest" from the patch server, at most 64 MiB, as fetchPatchFile.
TransferResult fetchManifest(const LauncherSettings& settings, std::string& body, HANDLE cancel = nullptr);
