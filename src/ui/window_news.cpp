/*
 * Keeps the news panel and the window in step. The hot and focused items live in the window and
 * are copied into the panel before each paint, while the scroll position and the detail view live
 * in the panel. Calls that can open or close the detail view note its state first and compare
 * afterwards, so the focus moves only on a real switch. loadWindowNews comes first, since it gives
 * the panel the function that turns keys into text.
 */
#include "ui/window_news.h"

#include <algorithm>

#include "base/process.h"
#include "ui/ui_text.h"

namespace {

int indexIf(WindowItem item, int index) { return item == WindowItem::NewsItem ? index : -1; }

// The panel's own view follows into the window's focus: on entering or leaving the detail
// view, the focus the panel chose (Back, or More).
void follow(LauncherWindow& w, bool wasDetail) {
  // Without this test, a rebuild that keeps the same view would take the focus away from the entry
  // the player is on.
  if (w.news.detail != wasDetail) {
    w.focusItem = w.news.detail ? WindowItem::Back : WindowItem::More;
    w.focusIndex = -1;
  }
  invalidate(w);
}

void changed(LauncherWindow& w, bool moved) {
  if (moved) invalidate(w);
}

NewsMeasure detailMeasure(const LauncherWindow& w) { return measureWithFont(w.backBuffer.dc(), w.font(Font16)); }

}  // namespace

const WebNewsList& webNewsList(const LauncherWindow& w) {
  // Static, so the reference returned when there is no hook or no list stays valid after the call.
  static const WebNewsList none;
  const WebNewsList* list = w.hooks.webNews.list ? w.hooks.webNews.list() : nullptr;
  return list ? *list : none;
}

void loadWindowNews(LauncherWindow& w) {
  // The text is looked up at each call, so a language switch needs no new function here.
  w.news.text = [](const std::wstring& key) { return std::wstring(uiText(key.c_str())); };
  if (w.settings.webNews && w.hooks.webNews.loadCache) w.hooks.webNews.loadCache();
  rebuildWindowNews(w);
}

void rebuildWindowNews(LauncherWindow& w) {
  const bool wasDetail = w.news.detail;
  rebuildNewsItems(w.news, webNewsList(w), w.settings);
  follow(w, wasDetail);
}

void takeWebNewsAnswer(LauncherWindow& w, LPARAM response) {
  if (!w.hooks.webNews.answer || !w.hooks.webNews.answer(response, w.settings, w.window)) return;
  rebuildNewsItemsAfterWebNews(w.news, webNewsList(w), w.settings);
  const int count = static_cast<int>(w.news.items.size());
  // A shorter list pulls the focus back to its last entry: index 5 with 3 entries left becomes 2,
  // and an empty list gives -1.
  if (w.focusItem == WindowItem::NewsItem && w.focusIndex >= count) w.focusIndex = count - 1;
  // Another entry may now lie under the pointer, so the old highlight is dropped.
  if (w.hotItem == WindowItem::NewsItem) w.hotItem = WindowItem::None, w.hotIndex = -1;
  invalidate(w);
}

void paintWindowNews(LauncherWindow& w) {
  // The panel gets -1 unless the item is an entry, so an index that belongs to another kind of
  // item lights no row.
  w.news.hotItem = indexIf(w.hotItem, w.hotIndex);
  w.news.focusItem = indexIf(w.focusItem, w.focusIndex);
  NewsPaintTools tools;
  tools.normal16 = w.font(Font16);
  tools.normal18 = w.font(Font18);
  tools.bold23 = w.font(Font23Bold);
  tools.dimRect = [&w](const RECT& r, int factor) { w.backBuffer.dimRect(r, factor); };
  tools.moreHot = w.hotItem == WindowItem::More || w.focusItem == WindowItem::More;
  tools.thumbHot = w.hotItem == WindowItem::NewsThumb;
  paintNewsPanel(w.news, w.backBuffer.dc(), tools);
}

ItemHit newsHit(const LauncherWindow& w, int x, int y) {
  const NewsHitResult r = newsHitTest(w.news, x, y);
  switch (r.hit) {
    case NewsHit::Item: return {WindowItem::NewsItem, r.index};
    case NewsHit::Thumb: return {WindowItem::NewsThumb};
    case NewsHit::Track: return {WindowItem::NewsTrack};
    case NewsHit::None: break;
  }
  return {};
}

std::vector<int> visibleNewsItems(const LauncherWindow& w) {
  std::vector<int> shown;
  if (w.news.detail) return shown;
  const int count = static_cast<int>(w.news.items.size()), first = newsPosition(w.news);
  // Stops at the end of the list: if 4 rows were visible, 10 entries scrolled to 8 would give 8
  // and 9.
  for (int i = first; i < count && i < first + layout::kNewsRowsVisible; ++i) shown.push_back(i);
  return shown;
}

void scrollWindowNews(LauncherWindow& w, int delta) { changed(w, scrollNews(w.news, newsPosition(w.news) + delta)); }
void pressNewsTrack(LauncherWindow& w, int pointerY) { changed(w, pageNews(w.news, pointerY)); }
void pressNewsThumb(LauncherWindow& w, int pointerY) { startNewsThumbDrag(w.news, pointerY); }
void dragNewsThumbTo(LauncherWindow& w, int pointerY) { changed(w, dragNewsThumb(w.news, pointerY)); }

void newsKey(LauncherWindow& w, UINT key) {
  const int at = newsPosition(w.news);
  if (w.news.detail) {
    // Keys not listed give the current position and so do nothing. The target is not limited here:
    // Up at 0 asks scrollNews for -1.
    const int to = key == VK_UP     ? at - 1
                   : key == VK_DOWN ? at + 1
                   : key == VK_PRIOR ? at - 8
                   : key == VK_NEXT  ? at + 8
                   : key == VK_HOME  ? 0
                   : key == VK_END   ? newsMaxPosition(w.news)
                                     : at;
    if (to != at) changed(w, scrollNews(w.news, to));
    return;
  }
  if (w.focusItem != WindowItem::NewsItem || (key != VK_UP && key != VK_DOWN)) return;
  const int count = static_cast<int>(w.news.items.size());
  if (count <= 0) return;
  // The focus stops at the ends and does not wrap: with 3 entries, Down at 2 stays at 2. An index
  // of -1 left by an empty list becomes 0.
  w.focusIndex = std::clamp(w.focusIndex + (key == VK_UP ? -1 : 1), 0, count - 1);
  const int shown = revealRow(w.focusIndex, at, layout::kNewsRowsVisible);
  if (shown != at) changed(w, scrollNews(w.news, shown));
  // The focus can move without the list scrolling, so this repaint does not depend on the scroll.
  invalidate(w);
}

void activateNews(LauncherWindow& w, WindowItem item, int index) {
  const bool wasDetail = w.news.detail;
  if (item == WindowItem::NewsItem)
    runNewsOpen(w.news, w.window, newsItemAction(w.news, index, previewMode), detailMeasure(w));
  else if (item == WindowItem::More)
    runNewsOpen(w.news, w.window, newsMoreAction(webNewsList(w), w.settings, previewMode), detailMeasure(w));
  else if (item == WindowItem::Back)
    closeNewsDetail(w.news);
  follow(w, wasDetail);
}

void closeWindowNewsDetail(LauncherWindow& w) {
  activateNews(w, WindowItem::Back, -1);
  // follow moves the focus only if a detail view was open; this puts it on More in either case.
  w.focusItem = WindowItem::More;
  w.focusIndex = -1;
}
