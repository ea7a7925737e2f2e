// A Windows helper the end-to-end tests run under wine against a test HTTPS news server.
// Every command takes the game folder first (its log is Log\KVLauncher.log there):
//   kvnews fetch <folder> <url> [--lang XX] [--limit N] [--etag E] [--deadline MS]
//       [--cancel-after MS]
//       one fetchWebNews (--cancel-after: its cancel event is set that long after the
//       start); prints the response's status, parsed flag, ETag, body size,
//       error and items
//   kvnews window <folder> [--switch-to LOCALE] [--switch-early LOCALE]
//       the window's web news flow with the folder's KVLauncher.ini: the cache is loaded,
//       a fetch runs on its thread and its answer is handled on this thread as the
//       window does; prints the list before and after and the news entries built from it.
//       --switch-to: after the answer, switch the UI language and wait for the next one.
//       --switch-early: switch while the first fetch runs (its answer is dropped).
//   kvnews paint <folder> <out.bmp> [--detail N] [--hot N] [--scroll N]
//       the news panel of the folder's cache, announcements file or built-in notices
//       painted on a dark backdrop as the window would, saved as a bitmap to look at;
//       --detail opens entry N (-1: all), --hot lights entry N, --scroll moves the view
// Exit code 0 when the commands ran, 1 when no answer came in time, 2 for a bad command line.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/handles.h"
#include "base/log.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/wintext.h"
#include "news/web_news_fetch.h"
#include "news/web_news_state.h"
#include "ui/news_panel.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}


void printList(const char* what, const WebNewsList& list, const std::string& etag) {
  say(std::string(what) + " " + std::to_string(list.items.size()) + " etag " + etag);
  for (const WebNewsItem& i : list.items)
    say("item " + wideToUtf8(i.tag) + "|" + wideToUtf8(i.title) + "|" + wideToUtf8(i.url) + "|" +
        wideToUtf8(i.date));
  if (!list.moreUrl.empty()) say("more " + wideToUtf8(list.moreUrl));
  if (!list.websiteUrl.empty()) say("website " + wideToUtf8(list.websiteUrl));
}

int commandFetch(const std::vector<std::wstring>& args) {
  if (args.empty()) return 2;
  WebNewsRequest request;
  DWORD cancelAfterMs = 0;
  request.url = args[0];
  for (size_t i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == L"--lang") request.lang = args[i + 1];
    else if (args[i] == L"--limit") request.limit = _wtoi(args[i + 1].c_str());
    else if (args[i] == L"--etag") request.etag = wideToUtf8(args[i + 1]);
    else if (args[i] == L"--deadline") request.deadlineMs = static_cast<DWORD>(_wtoi(args[i + 1].c_str()));
    else if (args[i] == L"--cancel-after") cancelAfterMs = static_cast<DWORD>(_wtoi(args[i + 1].c_str()));
    else return 2;
  }
  // A waitable timer is as good a cancel event as any: it is set at its time.
  UniqueHandle timer;
  if (cancelAfterMs) {
    timer.reset(CreateWaitableTimerW(nullptr, TRUE, nullptr));
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(cancelAfterMs) * 10000;
    if (!timer || !SetWaitableTimer(timer.get(), &due, 0, nullptr, nullptr, FALSE)) return 2;
    request.cancel = timer.get();
  }
  WebNewsResponse response;
  fetchWebNews(request, response);
  say("status " + std::to_string(response.status) + " parsed " + (response.parsed ? "1" : "0") +
      " bytes " + std::to_string(response.body.size()));
  say("error " + response.error);
  printList("news", response.news, response.etag);
  return 0;
}

struct WindowRun {
  WebNewsState news;
  LauncherSettings settings;
  NewsPanel panel;
  int answers = 0;
};
WindowRun* run = nullptr;

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kWebNewsAnswerMessage) {
    const bool replaced = handleWebNewsAnswer(run->news, reinterpret_cast<WebNewsResponse*>(lParam),
                                              run->settings, window);
    say(replaced ? "answer replaced" : "answer kept");
    if (replaced) rebuildNewsItemsAfterWebNews(run->panel, run->news.list, run->settings);
    // A dropped answer starts the next fetch itself; only a kept flag means one is running.
    if (run->news.fetching.load() == 0) ++run->answers;
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

bool pumpUntilAnswers(int wanted, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  while (run->answers < wanted) {
    const DWORD spent = GetTickCount() - start;
    if (spent >= timeoutMs) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs - spent, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  return true;
}

void printEntries(const NewsPanel& panel) {
  for (const NewsItem& item : panel.items) say("entry " + wideToUtf8(item.title) + "|" + wideToUtf8(item.link));
}

int commandWindow(const std::vector<std::wstring>& args) {
  std::wstring switchTo, switchEarly;
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == L"--switch-to") switchTo = args[i + 1];
    else if (args[i] == L"--switch-early") switchEarly = args[i + 1];
    else return 2;
  }
  static WindowRun state;
  run = &state;
  loadSettings(state.settings);
  WNDCLASSW wc = {};
  wc.lpfnWndProc = windowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"KVNewsTest";
  RegisterClassW(&wc);
  HWND window = CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);

  loadWebNewsFromCache(state.news);
  printList("cache", state.news.list, state.news.etag);
  rebuildNewsItems(state.panel, state.news.list, state.settings);
  printEntries(state.panel);
  startWebNewsFetch(state.news, state.settings, window);
  if (!switchEarly.empty()) uiLocale = switchEarly;
  if (!pumpUntilAnswers(1, 60000)) {
    say("no answer");
    return 1;
  }
  printList("list", state.news.list, state.news.etag);
  printEntries(state.panel);
  if (switchTo.empty()) return 0;
  const bool wasEnglish = englishUi();
  uiLocale = switchTo;
  if (!webNewsLanguageChanged(state.news, wasEnglish, state.settings, window)) {
    say("same language");
    return 0;
  }
  printList("switched", state.news.list, state.news.etag);
  if (!pumpUntilAnswers(2, 60000)) {
    say("no answer");
    return 1;
  }
  printList("list", state.news.list, state.news.etag);
  return 0;
}

struct Canvas {
  int width = 760, height = 300, originX = 560, originY = 290;  // shows (560,290)-(1320,590)
  uint32_t* bits = nullptr;
  HBITMAP bitmap = nullptr;
  HDC dc = nullptr;
};

void dim(Canvas& c, const RECT& r, int factor) {
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      const int px = x - c.originX, py = y - c.originY;
      if (px < 0 || py < 0 || px >= c.width || py >= c.height) continue;
      uint32_t& p = c.bits[py * c.width + px];
      const uint32_t b = (p & 0xFF) * factor / 255, g = ((p >> 8) & 0xFF) * factor / 255,
                     r8 = ((p >> 16) & 0xFF) * factor / 255;
      p = 0xFF000000u | (r8 << 16) | (g << 8) | b;
    }
}

bool saveBitmap(const Canvas& c, const std::wstring& path) {
  BITMAPINFOHEADER info = {};
  info.biSize = sizeof info;
  info.biWidth = c.width;
  info.biHeight = -c.height;
  info.biPlanes = 1;
  info.biBitCount = 32;
  const DWORD pixels = static_cast<DWORD>(c.width * c.height * 4);
  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + pixels;
  std::string bytes(reinterpret_cast<const char*>(&file), sizeof file);
  bytes.append(reinterpret_cast<const char*>(&info), sizeof info);
  bytes.append(reinterpret_cast<const char*>(c.bits), pixels);
  // A picture to look at needs no flush to disk (which can wait long on a busy machine).
  UniqueHandle out = openFile(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS);
  DWORD written = 0;
  return out && writeAll(out.get(), bytes.data(), static_cast<DWORD>(bytes.size()), written);
}

HFONT font(int pixels, bool bold, const wchar_t* face) {
  return CreateFontW(-pixels, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                     ANTIALIASED_QUALITY, 0, face);
}

int commandPaint(const std::vector<std::wstring>& args) {
  if (args.empty()) return 2;
  int detail = -2, hot = -1, scroll = 0;
  for (size_t i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == L"--detail") detail = _wtoi(args[i + 1].c_str());
    else if (args[i] == L"--hot") hot = _wtoi(args[i + 1].c_str());
    else if (args[i] == L"--scroll") scroll = _wtoi(args[i + 1].c_str());
    else return 2;
  }
  LauncherSettings settings;
  loadSettings(settings);
  WebNewsState news;
  if (settings.webNews) loadWebNewsFromCache(news);
  NewsPanel panel;
  rebuildNewsItems(panel, news.list, settings);

  Canvas c;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = c.width;
  info.bmiHeader.biHeight = -c.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  c.bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  c.bits = static_cast<uint32_t*>(bits);
  c.dc = CreateCompatibleDC(nullptr);
  SelectObject(c.dc, c.bitmap);
  SetViewportOrgEx(c.dc, -c.originX, -c.originY, nullptr);
  for (int i = 0; i < c.width * c.height; ++i) c.bits[i] = 0xFF202026;

  NewsPaintTools tools;
  tools.normal16 = font(16, false, L"WenQuanYi Zen Hei");
  tools.normal18 = font(18, false, L"WenQuanYi Zen Hei");
  tools.bold23 = font(23, true, L"DejaVu Sans");  // the CJK faces lack U+203A
  tools.dimRect = [&c](const RECT& r, int factor) { dim(c, r, factor); };
  if (detail > -2) openNewsDetail(panel, detail, measureWithFont(c.dc, tools.normal16));
  panel.hotItem = hot;
  panel.focusItem = -2;
  scrollNews(panel, scroll);
  paintNewsPanel(panel, c.dc, tools);
  GdiFlush();
  for (int i = 0; i < c.width * c.height; ++i) c.bits[i] |= 0xFF000000u;  // GDI leaves alpha 0
  const bool saved = saveBitmap(c, args[0]);
  say(saved ? "painted " + std::to_string(panel.items.size()) + " entries" : "cannot save");
  printEntries(panel);
  return saved ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring verb = argv[1];
  baseDir = argv[2];
  openLog();
  std::vector<std::wstring> rest(argv + 3, argv + argc);
  if (verb == L"fetch") return commandFetch(rest);
  if (verb == L"window") return commandWindow(rest);
  if (verb == L"paint") return commandPaint(rest);
  return 2;
}
