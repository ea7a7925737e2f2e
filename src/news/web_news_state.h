// The window's side of the web news: the list it shows and its ETag, the background fetch
// (one at a time, on its own short thread that posts its answer back) and how an answer
// replaces the list and the cache. Window thread only, except the fetch-in-progress flag.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "base/handles.h"
#include "base/window_messages.h"
#include "formats/web_news_records.h"
#include "news/web_news.h"
#include "news/web_news_fetch.h"

struct LauncherSettings;

// The window's web news: the list it shows, its ETag, and the fetch under way. The window
// thread owns all of it except the fetch-in-progress flag, which the fetch thread clears.
struct WebNewsState {
  WebNewsList list;
  std::string etag;
  std::atomic<int32_t> fetching{0};
  bool fetchForEnglish = false;
  UniqueHandle cancel;  // set at exit: a fetch under way ends at once
  UniqueHandle thread;  // the last fetch's, waited for at exit
};

// The fetch thread posts kWebNewsAnswerMessage with wParam 0 and the WebNewsResponse* as
// lParam; the window hands the pointer to handleWebNewsAnswer.

bool uiIsEnglish();  // uiLocale is "en"

// The list and ETag from the current language's cache; both empty when the cache is
// missing, damaged or holds no usable list.
void loadWebNewsFromCache(WebNewsState& state);
// Starts the background fetch unless web news is off or a fetch is running.
void startWebNewsFetch(WebNewsState& state, const LauncherSettings& settings, HWND window);
// At exit: a fetch under way is cancelled and waited for, at most waitMs; one still
// running then is logged and left (it touches nothing of the window's).
void stopWebNewsFetch(WebNewsState& state, DWORD waitMs);
// Takes ownership of the response. True when the list was replaced: the caller rebuilds
// its news entries and repaints.
bool handleWebNewsAnswer(WebNewsState& state, WebNewsResponse* response,
                         const LauncherSettings& settings, HWND window);
// After the UI language changed: when it moved between English and Chinese, the list and
// ETag are emptied and, with web news on, the other cache is loaded and a fetch starts.
// True when the list changed (the caller rebuilds its news entries).
bool webNewsLanguageChanged(WebNewsState& state, bool wasEnglish, const LauncherSettings& settings,
                            HWND window);
