// What the window needs from the web news client (src/news/, a folder beside this one): the
// program installs the client's functions here at start (app/main.cpp), and the window calls
// them through webNewsHooks(). Unset hooks do nothing. Set once before the window starts;
// read on the window thread.
#pragma once
#include <windows.h>

#include "formats/web_news_records.h"

struct LauncherSettings;
struct WebNewsResponse;  // the fetch thread's answer, owned by whoever it is posted to

struct WebNewsHooks {
  UINT answerMessage = 0;  // posted to the window with the WebNewsResponse* as lParam
  void (*loadFromCache)(WebNewsState&) = nullptr;
  void (*startFetch)(WebNewsState&, const LauncherSettings&, HWND) = nullptr;
  // Takes the response; true when the list was replaced (rebuild the entries, repaint).
  bool (*handleAnswer)(WebNewsState&, WebNewsResponse*, const LauncherSettings&, HWND) = nullptr;
  // After a language change; true when the list changed.
  bool (*languageChanged)(WebNewsState&, bool wasEnglish, const LauncherSettings&, HWND) = nullptr;
};

// The window's timer that repeats the fetch while web news is on.
constexpr UINT_PTR kWebNewsTimerId = 755;
constexpr UINT kWebNewsRefreshMs = 300000;

void setWebNewsHooks(const WebNewsHooks& hooks);
const WebNewsHooks& webNewsHooks();
