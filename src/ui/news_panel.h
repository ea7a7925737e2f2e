// The news panel on the right of the launcher window: its entries (web news, else the local
// announcements file, else the built-in notices), the list and detail views, wrapping, the
// scroll bar, hit testing, what a click on an entry or on "more" does, and painting on the
// DC the window passes in. Plain functions over NewsPanel; window thread only.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "formats/web_news_records.h"
#include "formats/window_layout.h"

struct LauncherSettings;

struct NewsItem {
  std::wstring title;
  std::wstring body;
  std::wstring link;  // a web address, or empty
};

constexpr size_t kNewsMaxItems = 256;

struct NewsPanel {
  std::vector<NewsItem> items;          // newsItems
  int firstVisible = 0;                 // newsFirstVisible
  bool detail = false;                  // newsDetail
  std::vector<std::wstring> detailLines;
  int detailFirstLine = 0;
  bool thumbDrag = false;               // newsThumbDrag
  int thumbOffset = 0;                  // newsThumbOffset: pointer y minus the thumb's top
  int hotItem = -1;                     // entry under the pointer, -1 none
  int focusItem = -1;                   // focused entry; -1 is More (list) or Back (detail)
  // The window's text lookup by the simplified Chinese wording (uiText); unset: unchanged.
  std::function<std::wstring(const std::wstring&)> text;
};

// Width in pixels of a text in the detail font (the window measures with
// GetTextExtentPoint32W; tests pass a fixed-width stand-in).
using NewsMeasure = std::function<int(const std::wstring&)>;

// Entries from the web list, else the announcements file, else the built-in notices.
void rebuildNewsItems(NewsPanel& panel, const WebNewsList& web, const LauncherSettings& settings);
// The rebuild after new web news: the detail view and its position stay, the list position
// is pulled back into the list, a focus past the end moves to the last entry, the hot
// entry is forgotten.
void rebuildNewsItemsAfterWebNews(NewsPanel& panel, const WebNewsList& web, const LauncherSettings& settings);
// The announcements file for this UI language: for any language but zh-CN the code goes
// before the extension ("launcher-news.en.txt") and that file is taken when it exists.
std::wstring announcementsFileFor(const std::wstring& path, const std::wstring& locale);
// The entries of an announcements text: "title | link | body" lines, "#" comments.
std::vector<NewsItem> parseAnnouncements(const std::string& text, const NewsPanel& panel);

// Wrapped lines; English text breaks at blanks where it can, other text at any character.
std::vector<std::wstring> wrapNewsText(const std::wstring& text, const NewsMeasure& measure, int width,
                                       bool english);
// index >= 0 shows that entry, -1 all of them; focus goes to Back.
void openNewsDetail(NewsPanel& panel, int index, const NewsMeasure& measure);
void closeNewsDetail(NewsPanel& panel);  // Back and Escape: focus on More

// Scrolling of the list (entries) or the detail view (lines).
int newsMaxPosition(const NewsPanel& panel);
int newsPosition(const NewsPanel& panel);
bool newsCanScroll(const NewsPanel& panel);
// Clamps and stores the position; true when it changed (the window repaints then).
bool scrollNews(NewsPanel& panel, int position);
bool wheelNews(NewsPanel& panel, int notches);        // 1 entry or 3 lines a notch
bool pageNews(NewsPanel& panel, int pointerY);        // a track click: 4 entries or 8 lines
int newsThumbHeight(const NewsPanel& panel);
RECT newsThumbRect(const NewsPanel& panel);
void startNewsThumbDrag(NewsPanel& panel, int pointerY);
bool dragNewsThumb(NewsPanel& panel, int pointerY);

enum class NewsHit { None, Item, Thumb, Track };
struct NewsHitResult {
  NewsHit hit = NewsHit::None;
  int index = -1;
};
// The scroll bar (when the view scrolls), then the rows of the list view.
NewsHitResult newsHitTest(const NewsPanel& panel, int x, int y);

// What a click on an entry or on More does: the link to hand to the shell, and the detail
// view to show when there is none or the shell cannot open it.
struct NewsOpen {
  std::wstring link;  // empty: straight to the detail view
  int detailIndex = -1;
};
NewsOpen newsItemAction(const NewsPanel& panel, int index, bool preview);
NewsOpen newsMoreAction(const WebNewsList& web, const LauncherSettings& settings, bool preview);
// ShellExecuteW "open" with the link; the detail view when there is no link or it fails.
void runNewsOpen(NewsPanel& panel, HWND window, const NewsOpen& open, const NewsMeasure& measure);

struct NewsPaintTools {
  HFONT normal16 = nullptr;  // detail lines
  HFONT normal18 = nullptr;  // entry titles
  HFONT bold23 = nullptr;    // the row's "›"
  std::function<void(const RECT&, int factor)> dimRect;  // darkens the back buffer
  bool moreHot = false;      // More hot or focused (list view)
  bool thumbHot = false;
};
void paintNewsPanel(const NewsPanel& panel, HDC dc, const NewsPaintTools& tools);
// GetTextExtentPoint32W of the text in the font on a screen-compatible DC.
NewsMeasure measureWithFont(HDC dc, HFONT font);
