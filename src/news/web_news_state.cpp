/*
 * Keeps the window's news list up to date: the cache fills it first, a background thread then
 * fetches and posts its response, and the window thread swaps the new list in. The fetching flag
 * turns 1 when a fetch starts and 0 when its answer is handled, its thread cannot be made or its
 * post fails. Job and response are heap records handed from one thread to the other, each with one
 * owner at a time.
 */
#include "news/web_news_state.h"

#include <memory>

#include "base/log.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/wintext.h"

namespace {

// The address, language and ETag are copies, so the window may change its own while the fetch
// runs; the flag and the cancel event are shared with it.
struct FetchJob {
  WebNewsRequest request;
  HWND window = nullptr;
  std::atomic<int32_t>* fetching = nullptr;
};

DWORD WINAPI fetchThread(void* parameter) {
  std::unique_ptr<FetchJob> job(static_cast<FetchJob*>(parameter));
  std::unique_ptr<WebNewsResponse> response(new WebNewsResponse());
  fetchWebNews(job->request, *response);
  HWND window = job->window;
  std::atomic<int32_t>* fetching = job->fetching;
  job.reset();
  // After a successful post the window owns the response and may have freed it already; release()
  // only forgets the pointer. After a failed one no answer will come, so the response is freed
  // here and the flag cleared, or no later fetch could start.
  if (PostMessageW(window, kWebNewsAnswerMessage, 0, reinterpret_cast<LPARAM>(response.get())))
    response.release();
  else
    fetching->exchange(0);
  return 0;
}

void clearList(WebNewsState& state) {
  state.list = WebNewsList();
  state.etag.clear();
}

}  // namespace


void loadWebNewsFromCache(WebNewsState& state) {
  const std::wstring path = newsCachePath();
  std::string body, error;
  const bool read = readNewsCache(path, state.etag, body);
  WebNewsList list;
  if (read && parseWebNews(body, list, error)) {
    state.list = std::move(list);
    logPrintf("webnews: %u items from %s", static_cast<unsigned>(state.list.items.size()),
              wideToUtf8(path).c_str());
    return;
  }
  // readNewsCache may have filled the ETag already. Kept without its list, it could bring a 304
  // and leave the window with nothing to show.
  clearList(state);
}

void startWebNewsFetch(WebNewsState& state, const LauncherSettings& settings, HWND window) {
  if (!settings.webNews) return;
  int32_t idle = 0;
  // Test and set in one step: while the flag is 1 the call returns and changes nothing.
  if (!state.fetching.compare_exchange_strong(idle, 1)) return;
  std::unique_ptr<FetchJob> job(new FetchJob());
  state.fetchForEnglish = englishUi();
  job->request.url = settings.webNewsUrl;
  job->request.lang = state.fetchForEnglish ? L"en" : L"";
  job->request.limit = settings.webNewsLimit;
  job->request.etag = state.etag;
  job->window = window;
  job->fetching = &state.fetching;
  // Manual reset, so once set it stays set for every later wait. It is made once and serves all
  // fetches.
  if (!state.cancel) state.cancel.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  job->request.cancel = state.cancel.get();
  state.thread.reset(CreateThread(nullptr, 0, fetchThread, job.get(), 0, nullptr));
  if (!state.thread) {
    logPrintf("webnews: CreateThread failed: %s", errorText(GetLastError()).c_str());
    state.fetching.exchange(0);
    return;
  }
  // The thread owns the job from its start and may have deleted it by now. Released only here, so
  // that a failed CreateThread still frees it.
  job.release();
}

void stopWebNewsFetch(WebNewsState& state, DWORD waitMs) {
  // A wait of 0 ms only asks whether the thread has ended; then there is nothing to cancel.
  if (!state.thread || WaitForSingleObject(state.thread.get(), 0) == WAIT_OBJECT_0) return;
  SetEvent(state.cancel.get());
  if (WaitForSingleObject(state.thread.get(), waitMs) == WAIT_OBJECT_0)
    logLine("webnews: the fetch under way was cancelled at exit");
  else
    logLine("webnews: the fetch is still running at exit; leaving it");
}

bool handleWebNewsAnswer(WebNewsState& state, WebNewsResponse* answer, const LauncherSettings& settings,
                         HWND window) {
  std::unique_ptr<WebNewsResponse> response(answer);
  // Cleared before anything else, as the restart for the other language below would otherwise find
  // a fetch running and return.
  state.fetching.exchange(0);
  if (!response) return false;
  // If the language changed during the fetch, webNewsLanguageChanged could not start another one,
  // so it is started here.
  if (englishUi() != state.fetchForEnglish) {
    logLine("webnews: answer for the other language dropped");
    response.reset();
    startWebNewsFetch(state, settings, window);
    return false;
  }
  if (response->status == 304) {
    logLine("webnews: not modified (304)");
    return false;
  }
  if (!response->parsed) {
    logPrintf("webnews: keeping the last list (HTTP %d: %s)", static_cast<int>(response->status),
              response->error.c_str());
    return false;
  }
  state.list = std::move(response->news);
  state.etag = response->etag;
  logPrintf("webnews: %u items (HTTP 200, %u bytes)", static_cast<unsigned>(state.list.items.size()),
            static_cast<unsigned>(response->body.size()));
  if (!previewMode) {
    const std::wstring path = newsCachePath();
    // The body is stored as it came, with the ETag of that same answer, and is parsed and cleaned
    // anew when loaded.
    if (!writeNewsCache(path, state.etag, response->body))
      logPrintf("webnews: cannot write %s: %s", wideToUtf8(path).c_str(), errorText(GetLastError()).c_str());
  }
  return true;
}

bool webNewsLanguageChanged(WebNewsState& state, bool wasEnglish, const LauncherSettings& settings,
                            HWND window) {
  if (englishUi() == wasEnglish) return false;
  clearList(state);
  if (!settings.webNews) return true;
  // The cache comes before the fetch, so that the ETag sent belongs to this language's list.
  loadWebNewsFromCache(state);
  startWebNewsFetch(state, settings, window);
  return true;
}
