#include "news/web_news_fetch.h"

#include <windows.h>
#include <winhttp.h>

#include "base/handles.h"
#include "base/wintext.h"
#include "news/async_request.h"

namespace {

constexpr DWORD kReadPiece = 16384;

struct UrlParts {
  std::wstring host;
  INTERNET_PORT port = INTERNET_DEFAULT_HTTPS_PORT;
  std::wstring path;  // with any query part
};

bool splitHttpsUrl(const std::wstring& url, UrlParts& parts) {
  wchar_t host[256] = {};
  wchar_t path[2048] = {};
  wchar_t extra[2048] = {};
  URL_COMPONENTS c = {};
  c.dwStructSize = sizeof c;
  c.lpszHostName = host;
  c.dwHostNameLength = 256;
  c.lpszUrlPath = path;
  c.dwUrlPathLength = 2048;
  c.lpszExtraInfo = extra;
  c.dwExtraInfoLength = 2048;
  // With buffers supplied, WinHttpCrackUrl copies the parts into them and fails when one does not
  // fit, so an over-long address is refused rather than cut. On success the length fields hold the
  // real lengths, which the assignments below rely on.
  if (url.empty() || !WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &c)) return false;
  if (c.nScheme != INTERNET_SCHEME_HTTPS || c.dwHostNameLength == 0) return false;
  parts.host.assign(host, c.dwHostNameLength);
  parts.port = c.nPort ? c.nPort : INTERNET_DEFAULT_HTTPS_PORT;
  parts.path.assign(path, c.dwUrlPathLength);
  // Path and query are joined, "/news" and "?x=1" to "/news?x=1", so that webNewsRequestPath can
  // tell whether a query has begun.
  parts.path.append(extra, c.dwExtraInfoLength);
  return true;
}

HINTERNET openSession() {
  HINTERNET s = WinHttpOpen(L"KVLauncher/1.0", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                            WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  // Automatic proxy detection needs Windows 8.1 or later. Where it is refused, the second try
  // takes the default proxy settings; it too must be asynchronous, as AsyncRequest waits for
  // notices.
  if (!s)
    s = WinHttpOpen(L"KVLauncher/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                    WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  return s;
}

// False with the cause in error when an option is refused: a fetch never goes on with
// weaker settings than these.
bool setOption(HINTERNET handle, DWORD option, DWORD value, const char* name, std::string& error) {
  if (WinHttpSetOption(handle, option, &value, sizeof value)) return true;
  error = std::string(name) + ": " + errorText(GetLastError());
  return false;
}

bool limitProtocols(HINTERNET session, std::string& error) {
  const DWORD both = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  // A system that does not know TLS 1.3 refuses the combined value; TLS 1.2 alone is tried then,
  // and only its refusal ends the fetch.
  if (WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, const_cast<DWORD*>(&both), sizeof both))
    return true;
  return setOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2,
                   "secure protocols", error);
}

// Certificate errors are never ignored; redirects may not leave HTTPS.
bool setRequestOptions(HINTERNET request, std::string& error) {
  // Milliseconds for resolving, connecting, sending and receiving. Each bounds its own kind of
  // step; the sum of them is bounded by the deadline in AsyncRequest.
  if (!WinHttpSetTimeouts(request, 8000, 8000, 10000, 15000)) {
    error = "time-outs: " + errorText(GetLastError());
    return false;
  }
  // The receive time-out does not cover the wait for the response headers everywhere.
  DWORD responseMs = 15000;
  // A refusal is let pass here, since the deadline still bounds the wait for the headers.
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseMs, sizeof responseMs);
  return setOption(request, WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION,
                   "disable cookies and authentication", error) &&
         setOption(request, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP,
                   "redirect policy", error);
}

std::string responseEtag(HINTERNET request) {
  wchar_t buffer[512] = {};
  DWORD size = sizeof buffer - sizeof(wchar_t);  // up to 511 units
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_ETAG, WINHTTP_HEADER_NAME_BY_INDEX, buffer, &size,
                           WINHTTP_NO_HEADER_INDEX))
    return std::string();
  // The size comes back in bytes without the terminator: an ETag of 5 units gives 10, hence the
  // division. One too long for the buffer makes the query fail and counts as none.
  return wideToUtf8(std::wstring(buffer, size / sizeof(wchar_t)));
}

// The step's error text: the system's, or why the wait for it was given up.
std::string stepError(const char* step, const AsyncRequest& http, DWORD deadlineMs) {
  const std::string stopped = http.stopped();
  if (http.stop() == AsyncRequest::Stop::Deadline) return stopped + " (" + std::to_string(deadlineMs / 1000) + " s)";
  if (http.stop() != AsyncRequest::Stop::None) return stopped;
  return std::string(step) + ": " + errorText(http.error());
}

void readBody(AsyncRequest& http, const WebNewsRequest& request, WebNewsResponse& response) {
  for (;;) {
    DWORD got = 0;
    if (!http.read(response.body, kReadPiece, got)) {
      response.error = stepError("read", http, request.deadlineMs);
      return;
    }
    // A read of zero bytes marks the end of the body; this is the one way out that leaves the
    // error empty.
    if (got == 0) return;
    // Tested after each piece is appended, so the body passes the limit by at most one piece of
    // kReadPiece bytes.
    if (response.body.size() > kNewsAnswerLimit) {
      response.error = "response too large";
      return;
    }
  }
}

// The request with its options; false with the error set when any step failed.
bool openNewsRequest(HINTERNET connection, const std::wstring& path, AsyncRequest& http,
                     WebNewsResponse& response) {
  // WINHTTP_FLAG_SECURE is what makes the request use TLS; the port alone would not. Once
  // attached, the request belongs to http, which closes it even when an option is refused below.
  if (!connection || !http.attach(WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                     WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE))) {
    response.error = "connect: " + errorText(GetLastError());
    return false;
  }
  return setRequestOptions(http.get(), response.error);
}

void exchange(AsyncRequest& http, const WebNewsRequest& request, WebNewsResponse& response) {
  std::wstring headers = L"Accept: application/json\r\nCache-Control: no-cache\r\n";
  // The ETag goes into the header text as it stands, so it must pass isUsableEtag first. Without
  // the line the request is unconditional.
  if (!request.etag.empty() && isUsableEtag(request.etag))
    headers += L"If-None-Match: " + utf8ToWide(request.etag) + L"\r\n";
  if (!http.send(headers) || !http.receive()) {
    response.error = stepError("request", http, request.deadlineMs);
    return;
  }
  // Stays 0 when the query fails, which then counts as any other status than 200.
  DWORD status = 0, size = sizeof status;
  WinHttpQueryHeaders(http.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  response.status = static_cast<int32_t>(status);
  response.etag = responseEtag(http.get());
  // Other statuses, 304 among them, end here with the body unread and the error empty: the caller
  // must judge by status and parsed, not by the error alone.
  if (response.status != 200) return;
  readBody(http, request, response);
  if (!response.error.empty()) return;
  std::string parseError;
  response.parsed = parseWebNews(response.body, response.news, parseError);
  if (!response.parsed) response.error = "parse: " + parseError;
}

}  // namespace

// For example "/news?x=1" with limit 25 and "en" gives "/news?x=1&limit=10&lang=en"; an empty path
// with limit 0 and no language gives "/?limit=1".
std::wstring webNewsRequestPath(const std::wstring& urlPath, int32_t limit, const std::wstring& lang) {
  std::wstring path = urlPath.empty() ? L"/" : urlPath;
  path += path.find(L'?') == std::wstring::npos ? L"?" : L"&";
  const int32_t clamped = limit < 1 ? 1 : limit > 10 ? 10 : limit;
  path += L"limit=" + std::to_wstring(clamped);
  if (!lang.empty()) path += L"&lang=" + lang;
  return path;
}

void fetchWebNews(const WebNewsRequest& request, WebNewsResponse& response) {
  response = WebNewsResponse();
  UrlParts url;
  if (!splitHttpsUrl(request.url, url)) {
    response.error = "bad url (HTTPS only)";
    return;
  }
  const std::wstring path = webNewsRequestPath(url.path, request.limit, request.lang);
  UniqueInternet session(openSession());
  if (!session) {
    response.error = "WinHttpOpen: " + errorText(GetLastError());
    return;
  }
  if (!limitProtocols(session.get(), response.error)) return;
  UniqueInternet connection(WinHttpConnect(session.get(), url.host.c_str(), url.port, 0));
  AsyncRequest http(request.cancel, request.deadlineMs);  // closed before its connection
  if (openNewsRequest(connection.get(), path, http, response)) exchange(http, request, response);
  // A step cut off by the deadline or the cancel leaves nothing half-read behind.
  if (http.stop() != AsyncRequest::Stop::None) {
    const std::string error = response.error;
    response = WebNewsResponse();
    response.error = error;
  }
}
