#include "app/news_wiring.h"

#include "news/web_news_state.h"
#include "base/process.h"
#include "ui/news_panel.h"
#include "ui/ui_text.h"

namespace {

NewsPanel panel;
WebNewsState webNews;

int indexIf(WindowItem item, int index) { return item == WindowItem::NewsItem ? index : -1; }

void paint(LauncherWindow& w) {
  panel.hotItem = indexIf(w.hotItem, w.hotIndex);
  panel.focusItem = indexIf(w.focusItem, w.focusIndex);
  NewsPaintTools tools;
  tools.normal16 = w.fonts[Font16];
  tools.normal18 = w.fonts[Font18];
  tools.bold23 = w.fonts[Font23Bold];
  tools.dimRect = [&w](const RECT& r, int factor) { w.backBuffer.dimRect(r, factor); };
  tools.moreHot = w.hotItem == WindowItem::More || w.focusItem == WindowItem::More;
  tools.thumbHot = w.hotItem == WindowItem::NewsThumb;
  paintNewsPanel(panel, w.backBuffer.dc, tools);
}

void answer(LauncherWindow& w, LPARAM response) {
  if (!handleWebNewsAnswer(webNews, reinterpret_cast<WebNewsResponse*>(response), w.settings, w.window)) return;
  rebuildNewsItemsAfterWebNews(panel, webNews.list, w.settings);
  const int count = static_cast<int>(panel.items.size());
  if (w.focusItem == WindowItem::NewsItem && w.focusIndex >= count) w.focusIndex = count - 1;
  if (w.hotItem == WindowItem::NewsItem) w.hotItem = WindowItem::None, w.hotIndex = -1;
  invalidate(w);
}

}  // namespace

NewsPanelHooks newsPanelHooks() {
  panel.text = [](const std::wstring& key) { return std::wstring(uiText(key.c_str())); };
  NewsPanelHooks hooks;
  hooks.rebuild = [](LauncherWindow& w) {
    rebuildNewsItems(panel, webNews.list, w.settings);
    w.newsDetail = panel.detail;
  };
  hooks.paint = paint;
  hooks.loadCache = [](LauncherWindow&) { loadWebNewsFromCache(webNews); };
  hooks.fetch = [](LauncherWindow& w) { startWebNewsFetch(webNews, w.settings, w.window); };
  hooks.answer = answer;
  // Called when the language moved between English and Chinese.
  hooks.languageChanged = [](LauncherWindow& w) {
    webNewsLanguageChanged(webNews, !uiIsEnglish(), w.settings, w.window);
  };
  hooks.stop = [](LauncherWindow&, DWORD waitMs) { stopWebNewsFetch(webNews, waitMs); };
  return hooks;
}

namespace {

// The panel's own view follows into the window's state: the detail flag and, on entering
// or leaving it, the focus the panel chose (Back, or More).
void follow(LauncherWindow& w) {
  if (w.newsDetail != panel.detail) {
    w.focusItem = panel.detail ? WindowItem::Back : WindowItem::More;
    w.focusIndex = -1;
  }
  w.newsDetail = panel.detail;
  invalidate(w);
}

void changed(LauncherWindow& w, bool moved) {
  if (moved) invalidate(w);
}

void open(LauncherWindow& w, WindowItem item, int index) {
  const NewsMeasure measure = measureWithFont(w.backBuffer.dc, w.fonts[Font16]);
  if (item == WindowItem::NewsItem) runNewsOpen(panel, w.window, newsItemAction(panel, index, previewMode), measure);
  else if (item == WindowItem::More)
    runNewsOpen(panel, w.window, newsMoreAction(webNews.list, w.settings, previewMode), measure);
  else if (item == WindowItem::Back) closeNewsDetail(panel);
  follow(w);
}

ItemHit hit(LauncherWindow&, int x, int y) {
  const NewsHitResult r = newsHitTest(panel, x, y);
  switch (r.hit) {
    case NewsHit::Item: return {WindowItem::NewsItem, r.index};
    case NewsHit::Thumb: return {WindowItem::NewsThumb};
    case NewsHit::Track: return {WindowItem::NewsTrack};
    default: return {};
  }
}

}  // namespace

NewsInputHooks newsInputHooks() {
  NewsInputHooks hooks;
  hooks.hitTest = hit;
  hooks.itemCount = [](LauncherWindow&) { return static_cast<int>(panel.items.size()); };
  hooks.position = [](LauncherWindow&) { return newsPosition(panel); };
  hooks.maxPosition = [](LauncherWindow&) { return newsMaxPosition(panel); };
  hooks.scrollTo = [](LauncherWindow& w, int position) { changed(w, scrollNews(panel, position)); };
  hooks.pageAt = [](LauncherWindow& w, int y) { changed(w, pageNews(panel, y)); };
  hooks.startThumbDrag = [](LauncherWindow& w, int y) { startNewsThumbDrag(panel, y); };
  hooks.dragThumb = [](LauncherWindow& w, int y) { changed(w, dragNewsThumb(panel, y)); };
  hooks.thumbDragging = [](LauncherWindow&) { return panel.thumbDrag; };
  hooks.endThumbDrag = [](LauncherWindow&) { panel.thumbDrag = false; };
  hooks.activate = open;
  hooks.rebuild = [](LauncherWindow& w) {
    rebuildNewsItems(panel, webNews.list, w.settings);
    follow(w);
  };
  hooks.websiteUrl = [](LauncherWindow&) { return webNews.list.websiteUrl; };
  return hooks;
}
