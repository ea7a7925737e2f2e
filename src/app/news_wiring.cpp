/*
 * Binds the window's news hooks to one static state, so a fetch, its answer, a language change and
 * the stop all work on the same list.
 */
#include "app/news_wiring.h"

#include "news/web_news_state.h"

namespace {

WebNewsState webNews;

}  // namespace

WebNewsHooks webNewsHooks() {
  WebNewsHooks hooks;
  hooks.loadCache = [] { loadWebNewsFromCache(webNews); };
  hooks.fetch = [](const LauncherSettings& settings, HWND window) { startWebNewsFetch(webNews, settings, window); };
  hooks.answer = [](LPARAM response, const LauncherSettings& settings, HWND window) {
    return handleWebNewsAnswer(webNews, reinterpret_cast<WebNewsResponse*>(response), settings, window);
  };
  hooks.languageChanged = [](bool wasEnglish, const LauncherSettings& settings, HWND window) {
    webNewsLanguageChanged(webNews, wasEnglish, settings, window);
  };
  // The pointer stays valid for the life of the process, since the state is static.
  hooks.list = []() -> const WebNewsList* { return &webNews.list; };
  hooks.stop = [](DWORD waitMs) { stopWebNewsFetch(webNews, waitMs); };
  return hooks;
}
