#include "app/news_wiring.h"

#include "news/web_news_state.h"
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
  return hooks;
}
