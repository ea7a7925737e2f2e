/*
 * Sends HTTP requests over one shared, blocking WinHTTP session and reads the answers, piece by
 * piece for a caller or whole into memory under limits of size, pace and time. The session must be
 * open first; then openRequest, sendRequest and readBody follow in that order on one HttpRequest,
 * and a step that fails leaves its system error in lastError. The small-file fetches wrap that
 * sequence and turn its end into a TransferResult. A WinHTTP notification feeds the connection
 * counters, from which a request tells afterwards whether it travelled over a connection that was
 * already open.
 */
#include "update/transfer/http.h"

#include <mutex>

#include "base/log.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/wintext.h"
#include "formats/download_plan.h"
#include "formats/transfer_pace.h"
#include "update/transfer/rate_limit.h"

std::atomic<uint32_t> connectionCounters[kConnectionSlots + 1];

namespace {

constexpr DWORD kSendTimeoutMs = 15000;
// The longest wait for an answer's headers: a server that takes the connection and says
// nothing gives the attempt up in seconds, not in a whole receive time-out.
constexpr DWORD kResponseTimeoutMs = 15000;
constexpr DWORD kChunk = 16384;

std::mutex sessionLock;
HINTERNET session = nullptr;  // never closed before exit
std::atomic<PortLookup> portLookup{nullptr};
std::atomic<PeerCheck> peerCheck{nullptr};

// context is what sendRequest passed to WinHttpSendRequest: the slot plus one, so slot 0 counts in
// element 1 and slot 63 in element 64, and element 0 takes the total.
void CALLBACK connectNotification(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  if (status != WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER) return;
  // Context 0 belongs to a request without a kept connection and would count twice in the total;
  // one above 64 would write past the array.
  if (context < 1 || context > kConnectionSlots) return;
  connectionCounters[context].fetch_add(1);
  connectionCounters[0].fetch_add(1);
}

}  // namespace

// Does nothing once the session is open, but tries again after a failure, since session is then
// still null. The lock is held until the protocols are set, so httpSession cannot hand out a
// half-configured handle to another thread.
void openHttpSession() {
  std::lock_guard<std::mutex> hold(sessionLock);
  if (session) return;
  session = WinHttpOpen(L"KVLauncher/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                        WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) {
    logPrintf("WinHttpOpen failed: %s", errorText(GetLastError()).c_str());
    return;
  }
  // HTTPS mirrors: TLS 1.2 and later, where older systems would offer TLS 1.0 by default.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  // A system that does not know the TLS 1.3 flag rejects the whole option, TLS 1.2 included, so
  // the call is repeated with TLS 1.2 alone.
  if (!WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    if (!WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols))
      logPrintf("HTTPS: TLS 1.2 cannot be asked for (%s); the system's protocols are used",
                errorText(GetLastError()).c_str());
  }
}

void setPortLookup(PortLookup lookup) { portLookup.store(lookup); }
void setPeerCheck(PeerCheck check) { peerCheck.store(check); }

HINTERNET httpSession() {
  std::lock_guard<std::mutex> hold(sessionLock);
  return session;
}

bool HttpRequest::fail(DWORD code) {
  lastError = code;
  return false;
}

// The request goes before the connection it was opened on, child before parent.
void HttpRequest::close() {
  request_.reset();
  connection_.reset();
}

// Clears what an earlier request left, so one object can serve several in turn. The server hears
// nothing yet: WinHttpConnect only records host and port, and the connection is made in
// sendRequest. The port lookup, though, may already wait here.
bool HttpRequest::openRequest(const std::wstring& host, int port, const wchar_t* verb,
                              const std::wstring& path, DWORD connectMs, DWORD receiveMs,
                              KeptConnection* keptConnection, HANDLE cancel, bool secure) {
  close();
  cancel_ = cancel;
  lastError = 0;
  status = 0;
  sentKept = false;
  connectionsAtSend = 0;
  kept = keptConnection;
  // Kept for the peer check, which needs the name the caller asked for; the lookup below changes
  // only the port.
  host_ = host;
  refusal_.clear();

  HINTERNET s = httpSession();
  if (!s) return fail(ERROR_INVALID_HANDLE);

  // Loaded once, so the pointer tested is the pointer called even if another thread sets a new one
  // meanwhile.
  if (const PortLookup lookup = portLookup.load()) {
    const int local = lookup(host, port, cancel);
    if (local < 1) return fail(ERROR_CONNECTION_REFUSED);
    port = local;
  }
  if (port < 1 || port > 65535) return fail(ERROR_INVALID_PARAMETER);

  HINTERNET connection = nullptr;
  // A kept handle stays bound to the host and port of the request that created it, and the ones
  // given now are then not used for it. Its owner has to close it before turning to another
  // server.
  if (kept) {
    if (!kept->connection_) {
      kept->connection_.reset(WinHttpConnect(s, host.c_str(), static_cast<INTERNET_PORT>(port), 0));
      if (!kept->connection_) return fail(GetLastError());
    }
    connection = kept->connection_.get();
  } else {
    connection_.reset(WinHttpConnect(s, host.c_str(), static_cast<INTERNET_PORT>(port), 0));
    if (!connection_) return fail(GetLastError());
    connection = connection_.get();
  }

  request_.reset(WinHttpOpenRequest(connection, verb, path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request_) return fail(GetLastError());

  if (!WinHttpSetTimeouts(request_.get(), static_cast<int>(connectMs), static_cast<int>(connectMs),
                          static_cast<int>(kSendTimeoutMs), static_cast<int>(receiveMs)))
    return fail(GetLastError());
  // The receive time-out above does not cover the wait for the response headers everywhere.
  DWORD responseMs = receiveMs < kResponseTimeoutMs ? receiveMs : kResponseTimeoutMs;
  // With receiveMs 30000 the headers may take 15000 ms; with 5000 the limit stays 5000.
  WinHttpSetOption(request_.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseMs,
                   sizeof responseMs);

  // A redirect, a cookie or an authentication challenge reaches the caller as it is.
  DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION;
  if (!WinHttpSetOption(request_.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features))
    return fail(GetLastError());

  // Set before the send, because the notification of a new connection comes while
  // WinHttpSendRequest runs. Only requests with a kept connection are counted.
  if (kept &&
      WinHttpSetStatusCallback(request_.get(), connectNotification,
                               WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER, 0) == WINHTTP_INVALID_STATUS_CALLBACK)
    return fail(GetLastError());
  return true;
}

// Blocks until the answer's headers are in, then stores the status and lets the peer check judge
// the server. extraHeaders needs a CRLF after each header line, as fetchPatchRange writes it.
bool HttpRequest::sendRequest(const std::wstring& extraHeaders, const void* body, DWORD bodyLength) {
  // After a failed openRequest its own error stays in place, so a caller still sees the first
  // cause.
  if (!request_) return fail(lastError ? lastError : ERROR_INVALID_HANDLE);
  std::wstring headers = kept ? extraHeaders : L"Connection: close\r\n" + extraHeaders;
  DWORD_PTR context = 0;
  if (kept) {
    // Read before the send, so that a connection started by this request shows as a difference: 5
    // here and 6 later means a new one, 5 and 5 means an open one was reused.
    connectionsAtSend = connectionCounters[kept->slot() + 1].load();
    sentKept = true;
    context = kept->slot() + 1;
  }
  if (!WinHttpSendRequest(request_.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          headers.empty() ? 0 : static_cast<DWORD>(headers.size()),
                          const_cast<void*>(body), bodyLength, bodyLength, context))
    return fail(GetLastError());
  if (!WinHttpReceiveResponse(request_.get(), nullptr)) return fail(GetLastError());
  DWORD code = 0, size = sizeof code;
  if (!WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
    return fail(GetLastError());
  status = code;
  // The status is already stored here, so a refused request can carry, say, status 200 together
  // with a failure; the return value decides, not the status.
  if (const PeerCheck check = peerCheck.load()) refusal_ = check(host_, request_.get());
  if (refusal_.empty()) return true;
  if (kept) kept->close();  // it leads to the refused server
  return fail(ERROR_CONNECTION_REFUSED);
}

// Asks WinHTTP twice, first for the size and then for the text. A header the answer lacks gives
// false and an empty text.
bool HttpRequest::queryHeader(DWORD index, std::string& text) {
  text.clear();
  if (!request_) return false;
  DWORD bytes = 0;
  WinHttpQueryHeaders(request_.get(), index, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &bytes, WINHTTP_NO_HEADER_INDEX);
  // Without a buffer the call is bound to fail; this one error means the header exists and bytes
  // holds its size. Another error, such as a header not found, ends here.
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return false;
  // Sizes are in bytes, terminator included: the value "1234" needs 10 bytes, which makes a buffer
  // of 6 characters.
  std::wstring wide(bytes / sizeof(wchar_t) + 1, L'\0');
  DWORD size = static_cast<DWORD>(wide.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(request_.get(), index, WINHTTP_HEADER_NAME_BY_INDEX, &wide[0], &size,
                           WINHTTP_NO_HEADER_INDEX))
    return false;
  // After success the size leaves the terminator out: 8 bytes for "1234", so 4 characters remain.
  wide.resize(size / sizeof(wchar_t));
  text = wideToUtf8(wide);
  return true;
}

bool HttpRequest::contentLength(uint64_t& value) {
  value = 0;
  std::string text;
  return queryHeader(WINHTTP_QUERY_CONTENT_LENGTH, text) && parseHttpDecimal(text, value);
}

// Finds out how much has arrived, claims that much from the transfer limit, reads it and hands
// back the part of the claim that was not used. The claim comes before the read, so the limit
// holds the data back rather than counting it afterwards.
long HttpRequest::readBody(void* buffer, DWORD maximum) {
  if (!request_) {
    fail(ERROR_INVALID_HANDLE);
    return -1;
  }
  // Only what has arrived: a read of more waits until it is all there (under wine), and a
  // server sending a byte now and then would hold it for ever, each byte restarting the
  // receive time-out.
  DWORD available = 0;
  if (!WinHttpQueryDataAvailable(request_.get(), &available)) {
    fail(GetLastError());
    return -1;
  }
  if (available == 0) return 0;  // the end of the body
  const DWORD want = transferReadSize(available < maximum ? available : maximum);
  if (!awaitTransfer(want, cancel_)) {
    fail(ERROR_WINHTTP_OPERATION_CANCELLED);
    return -1;
  }
  DWORD got = 0;
  if (!WinHttpReadData(request_.get(), buffer, want, &got)) {
    // Saved first, since unusedTransfer could change the thread's last error.
    const DWORD error = GetLastError();
    unusedTransfer(want);
    fail(error);
    return -1;
  }
  // A short read returns the rest of its claim: 16384 claimed and 10000 read gives 6384 back.
  unusedTransfer(want - got);
  return static_cast<long>(got);
}

// A refusal by the peer check has only the general code 1225 in lastError, so its own text goes
// first.
std::string HttpRequest::lastErrorText() const { return refusal_.empty() ? httpErrorText(lastError) : refusal_; }

// Meant to be asked after sendRequest, also when that failed. It compares the slot's counter with
// its value before the send, so requests running at the same time on one slot would blur the
// answer.
bool HttpRequest::wentOverKeptConnection() const {
  if (!sentKept || !kept || !refusal_.empty()) return false;
  // Some kept request must have started the first connection, so with a total of zero an unchanged
  // slot counter proves nothing.
  if (connectionCounters[0].load() == 0) return false;  // the notifications never came
  return connectionCounters[kept->slot() + 1].load() == connectionsAtSend;
}

std::string httpErrorText(uint32_t code) {
  switch (code) {
    case 12002: return "12002 (timeout)";
    case 12007: return "12007 (name not resolved)";
    case 12017: return "12017 (cancelled)";
    case 12029: return "12029 (cannot connect)";
    case 12030: return "12030 (connection reset/aborted)";
    case 12152: return "12152 (invalid server response)";
    default: return errorText(code);
  }
}

bool parseHttpDecimal(const std::string& text, uint64_t& value) {
  value = 0;
  return parseDecimal(text, value, text.size());  // leading zeros are no limit here
}

// A 404 or 500 counts as an answer too. A server the peer check refuses does not, and gives 1225
// in error.
bool probeServer(const std::wstring& host, int port, HANDLE cancel, bool secure, const std::wstring& path,
                 uint32_t* error) {
  HttpRequest request;
  const bool answered =
      request.openRequest(host, port, L"HEAD", path, 5000, 5000, nullptr, cancel, secure) && request.sendRequest();
  if (error) *error = answered ? 0 : request.lastError;
  return answered;
}

bool isCertificateError(uint32_t code) {
  switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return true;
    default:
      return false;
  }
}

namespace {

// The body of an answer into memory, at most limit bytes; the outcome as fetchPatchFile
// gives it, without the status.
TransferResult readPatchBody(HttpRequest& request, uint64_t limit, uint64_t deadline, std::string& body,
                             uint32_t wanted = 200) {
  // The body of an unwanted status is read under the same limits, so an error page that is too
  // large or too slow ends as Unusable or TooSlow instead of HttpStatus.
  uint64_t declared = 0;
  const bool hasLength = request.contentLength(declared);
  // What would not fit is not read, nor is room made for it.
  if (request.status == wanted && hasLength && declared > limit)
    return transferFailed(TransferOutcome::Unusable, "response too large");
  // The check above keeps declared within limit, so a server cannot make this reserve more than
  // the caller allows.
  if (request.status == wanted && hasLength) body.reserve(static_cast<size_t>(declared));
  char chunk[kChunk];
  // The pace is measured from here, after the headers, so a slow start of the answer does not
  // count against the body.
  TransferPace pace(GetTickCount64());
  for (;;) {
    const long got = request.readBody(chunk, sizeof chunk);
    if (got < 0)
      return transferFailed(TransferOutcome::Transport, "read: " + request.lastErrorText(), request.lastError);
    if (got == 0) break;
    // Pace and deadline are looked at after a read has returned, so a waiting read can run past
    // the deadline. Once the end of the body is seen they no longer matter.
    const uint64_t now = GetTickCount64();
    if (pace.tooSlow(now, body.size() + static_cast<uint64_t>(got)) || (deadline != 0 && now > deadline))
      return transferFailed(TransferOutcome::TooSlow, tooSlowText());
    // Needed for answers without a usable Content-Length. It comes before the append, so body
    // stays within limit: with limit 100 and 90 bytes held, 20 more are refused and the 90 remain.
    if (body.size() + static_cast<uint64_t>(got) > limit)
      return transferFailed(TransferOutcome::Unusable, "response too large");
    body.append(chunk, static_cast<size_t>(got));
  }
  // The status goes before the length, so a 404 that was cut short is still reported as a 404.
  if (request.status != wanted) return httpStatusFailure(request.status);
  // Without a length the end of the connection has to pass for the end of the body. With one, 600
  // bytes of a declared 1000 are a Transport failure.
  if (!hasLength || body.size() == declared) return TransferResult();
  return transferFailed(TransferOutcome::Transport,
                        formatString("connection closed early (%llu of %llu bytes)",
                                     static_cast<unsigned long long>(body.size()),
                                     static_cast<unsigned long long>(declared)));
}

}  // namespace

TransferResult fetchPatchFile(const LauncherSettings& settings, const std::wstring& path, uint64_t limit,
                              std::string& body, HANDLE cancel, uint64_t deadline) {
  return fetchSmallFile(settings.host, settings.port, false, path, limit, body, cancel, deadline);
}

// body is emptied first but may hold part of an answer when the result is a failure, so the result
// has to be looked at before the bytes are used.
TransferResult fetchSmallFile(const std::wstring& host, int port, bool secure, const std::wstring& path,
                              uint64_t limit, std::string& body, HANDLE cancel, uint64_t deadline) {
  body.clear();
  HttpRequest request;
  if (!request.openRequest(host, port, L"GET", path, 5000, 30000, nullptr, cancel, secure) ||
      !request.sendRequest())
    return transferFailed(TransferOutcome::Transport, request.lastErrorText(), request.lastError);
  TransferResult result = readPatchBody(request, limit, deadline, body);
  result.status = request.status;
  return result;
}

// Both ends are inclusive and first must not be above last: 0 to 99 asks for 100 bytes, which is
// also the limit for the body.
TransferResult fetchPatchRange(const LauncherSettings& settings, const std::wstring& path, uint64_t first,
                               uint64_t last, std::string& body, HANDLE cancel, uint64_t deadline) {
  body.clear();
  HttpRequest request;
  const std::wstring range = widenAscii(formatString("Range: bytes=%llu-%llu\r\n", static_cast<unsigned long long>(first),
                                                     static_cast<unsigned long long>(last)));
  if (!request.openRequest(settings.host, settings.port, L"GET", path, 5000, 30000, nullptr, cancel) ||
      !request.sendRequest(range))
    return transferFailed(TransferOutcome::Transport, request.lastErrorText(), request.lastError);
  // A server that ignores the range and answers 200 gives HttpStatus, or Unusable when its body is
  // longer than the range.
  TransferResult result = readPatchBody(request, last - first + 1, deadline, body, 206);
  result.status = request.status;
  if (!result.done()) return result;
  // For bytes 100-199 asked, "bytes 100-149/150" with 50 bytes is accepted, since 149 + 1 is the
  // whole file; "bytes 100-149/500" stops short of both ends and is refused.
  std::string header;
  uint64_t from = 0, to = 0, total = 0;
  // The range asked for, or its start to the end of a shorter file.
  if (!request.queryHeader(WINHTTP_QUERY_CONTENT_RANGE, header) || !parseContentRange(header, from, to, total) ||
      from != first || to > last || (to < last && to + 1 != total) || body.size() != to - from + 1)
    return transferFailed(TransferOutcome::Unusable, "an answer to a range that does not match it");
  return result;
}

TransferResult fetchManifest(const LauncherSettings& settings, std::string& body, HANDLE cancel) {
  return fetchPatchFile(settings, L"/manifest", kManifestLimit, body, cancel);
}
