// One HTTPS exchange with the web news API, in its own WinHTTP session so that it shares
// nothing with the update engine, bounded as a whole by the request's deadline and ended
// early by its cancel event. Runs on the short-lived fetch thread; it touches only the
// request and response records it is given.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "news/web_news.h"

struct WebNewsRequest {
  std::wstring url;   // the WebNewsUrl setting
  std::wstring lang;  // "en" for the English UI, empty otherwise
  int32_t limit = 4;
  std::string etag;   // of the list the window holds
  HANDLE cancel = nullptr;  // set: the exchange ends at once ("cancelled")
  DWORD deadlineMs = 30000;  // the whole exchange; then it ends ("deadline passed (30 s)")
};

struct WebNewsResponse {
  int32_t status = 0;  // 0 when no answer came
  bool parsed = false;
  std::string body;
  std::string etag;
  std::string error;
  WebNewsList news;
};

// The request path and query: the URL's path (or "/") with "limit=N" (1-10) and, for a
// language, "lang=XX" appended after "?" or "&".
std::wstring webNewsRequestPath(const std::wstring& urlPath, int32_t limit, const std::wstring& lang);
void fetchWebNews(const WebNewsRequest& request, WebNewsResponse& response);
