#include "news/web_news_fetch.h"

#include <windows.h>
#include <winhttp.h>

#include "base/handles.h"
#include "base/wintext.h"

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
  if (url.empty() || !WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &c)) return false;
  if (c.nScheme != INTERNET_SCHEME_HTTPS || c.dwHostNameLength == 0) return false;
  parts.host.assign(host, c.dwHostNameLength);
  parts.port = c.nPort ? c.nPort : INTERNET_DEFAULT_HTTPS_PORT;
  parts.path.assign(path, c.dwUrlPathLength);
  parts.path.append(extra, c.dwExtraInfoLength);
  return true;
}

HINTERNET openSession() {
  HINTERNET s = WinHttpOpen(L"KVLauncher/1.0", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                            WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!s)
    s = WinHttpOpen(L"KVLauncher/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                    WINHTTP_NO_PROXY_BYPASS, 0);
  return s;
}

void limitProtocols(HINTERNET session) {
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) return;
  protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
  WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
}

// Certificate errors are never ignored; redirects may not leave HTTPS.
void setRequestOptions(HINTERNET request) {
  WinHttpSetTimeouts(request, 8000, 8000, 10000, 15000);
  // The receive time-out does not cover the wait for the response headers everywhere.
  DWORD responseMs = 15000;
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseMs, sizeof responseMs);
  DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
  WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
}

std::string responseEtag(HINTERNET request) {
  wchar_t buffer[512] = {};
  DWORD size = sizeof buffer - sizeof(wchar_t);  // up to 511 units
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_ETAG, WINHTTP_HEADER_NAME_BY_INDEX, buffer, &size,
                           WINHTTP_NO_HEADER_INDEX))
    return std::string();
  return wideToUtf8(std::wstring(buffer, size / sizeof(wchar_t)));
}

void readBody(HINTERNET request, WebNewsResponse& response) {
  std::string piece(kReadPiece, '\0');
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(request, &piece[0], kReadPiece, &got)) {
      response.error = "read: " + errorText(GetLastError());
      return;
    }
    if (got == 0) return;
    if (response.body.size() + got > kNewsAnswerLimit) {
      response.error = "response too large";
      return;
    }
    response.body.append(piece.data(), got);
  }
}

}  // namespace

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
  limitProtocols(session.get());
  UniqueInternet connection(WinHttpConnect(session.get(), url.host.c_str(), url.port, 0));
  UniqueInternet http;
  if (connection)
    http.reset(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                  WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
  if (!http) {
    response.error = "connect: " + errorText(GetLastError());
    return;
  }
  setRequestOptions(http.get());
  std::wstring headers = L"Accept: application/json\r\nCache-Control: no-cache\r\n";
  if (!request.etag.empty() && isUsableEtag(request.etag))
    headers += L"If-None-Match: " + utf8ToWide(request.etag) + L"\r\n";
  if (!WinHttpSendRequest(http.get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                          WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(http.get(), nullptr)) {
    response.error = "request: " + errorText(GetLastError());
    return;
  }
  DWORD status = 0, size = sizeof status;
  WinHttpQueryHeaders(http.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  response.status = static_cast<int32_t>(status);
  response.etag = responseEtag(http.get());
  if (response.status != 200) return;
  readBody(http.get(), response);
  if (!response.error.empty()) return;
  std::string parseError;
  response.parsed = parseWebNews(response.body, response.news, parseError);
  if (!response.parsed) response.error = "parse: " + parseError;
}
