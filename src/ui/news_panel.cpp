#include "ui/news_panel.h"

#include <shellapi.h>

#include <algorithm>
#include <string_view>

#include "base/files.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/wintext.h"
#include "ui/draw.h"

namespace {

const wchar_t kNoDetails[] = L"\x8BE5\x516C\x544A\x6682\x65E0\x8BE6\x7EC6\x5185\x5BB9\x3002";  // 该公告暂无详细内容。

// The built-in notices, shown when neither web news nor an announcements file gives any.
const wchar_t* const kBuiltIn[4][2] = {
    {L"\x3010\x516C\x544A\x3011 \x6B22\x8FCE\x6765\x5230OrvaneFerrow",
     L"\x6708\x6620Orvane\xFF0C\x5251\x5165\x6C5F\x6E56\x3002\n\x6B22\x8FCE\x6765\x5230OrvaneFerrow\x3002"},
    {L"\x3010\x66F4\x65B0\x3011 \x5BA2\x6237\x7AEF\x66F4\x65B0\x8BF4\x660E",
     L"\x542F\x52A8\x5668\x4F1A\x81EA\x52A8\x68C0\x67E5\x5E76\x66F4\x65B0\x5BA2\x6237\x7AEF\x3002\n"
     L"\x66F4\x65B0\x8FDB\x5EA6\x4E0E\x72B6\x6001\x663E\x793A\x5728\x4E0B\x65B9\xFF0C\x5982\x679C\x8FDE"
     L"\x63A5\x5931\x8D25\xFF0C\x8BF7\x68C0\x67E5\x7F51\x7EDC\x540E\x91CD\x65B0\x6253\x5F00\x542F\x52A8"
     L"\x5668\x3002"},
    {L"\x3010\x6307\x5F15\x3011 \x65B0\x624B\x5165\x95E8\x6307\x5357",
     L"\x8BF7\x9009\x62E9\x5408\x9002\x7684\x5206\x8FA8\x7387\x548C\x7A97\x53E3\x6A21\x5F0F\xFF0C\x7136"
     L"\x540E\x70B9\x51FB\x300C\x8FDB\x5165\x6E38\x620F\x300D\x3002\n\x8FD8\x6CA1\x6709\x8D26\x53F7\x7684"
     L"\x73A9\x5BB6\xFF0C\x53EF\x5728\x6E38\x620F\x767B\x5F55\x754C\x9762\x6CE8\x518C\x8D26\x53F7\x3002"},
    {L"\x3010\x8D44\x8BAF\x3011 \x6E38\x620F\x516C\x544A\x4E0E\x6D3B\x52A8\x8D44\x8BAF",
     L"\x66F4\x591A\x516C\x544A\x5C06\x5728\x8FD9\x91CC\x53D1\x5E03\xFF0C\x8BF7\x5173\x6CE8\x670D\x4E3B"
     L"\x901A\x77E5\x3002"},
};

// An empty std::function throws when called, so a panel without a lookup takes the text as it is.
std::wstring lookup(const NewsPanel& panel, const std::wstring& text) {
  return panel.text ? panel.text(text) : text;
}

// The blank-only case has to return early: substr with npos as its start throws. Dropping "\r"
// also lets files with CRLF line ends parse like those with LF.
std::string trimLine(const std::string& s) {
  const char* blanks = " \t\r\n";
  const size_t first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// Stops at kNewsMaxItems entries. The title is looked up with its tag already in front, so the
// lookup sees the combined string, not the bare title.
void appendWebItems(NewsPanel& panel, const WebNewsList& web) {
  for (const WebNewsItem& w : web.items) {
    if (panel.items.size() >= kNewsMaxItems) break;
    NewsItem item;
    std::wstring title = w.title;
    if (!w.tag.empty())
      title = englishUi() ? L"[" + w.tag + L"] " + w.title : L"\x3010" + w.tag + L"\x3011" + w.title;
    item.title = lookup(panel, title);
    item.link = w.url;
    item.body = w.date;
    // Date and address take a line each. Without a date the address starts the body, with no empty
    // line above it.
    if (!w.url.empty()) item.body += (w.date.empty() ? L"" : L"\n") + w.url;
    if (item.body.empty()) item.body = lookup(panel, kNoDetails);
    panel.items.push_back(std::move(item));
  }
}

// Replaces the whole list instead of adding to it, which is right only because the rebuild calls
// it with an empty list. A file that cannot be read leaves the list empty, and the built-in
// notices follow.
void appendAnnouncements(NewsPanel& panel, const LauncherSettings& settings) {
  std::wstring path = announcementsFileFor(settings.announcementsPath, uiLocale);
  // Only a missing language file falls back to the plain path. One that exists but holds no
  // entries leads to the built-in notices instead.
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) path = settings.announcementsPath;
  std::string text;
  if (!readWholeFile(path, text, 1048576)) return;
  panel.items = parseAnnouncements(text, panel);
}

// The empty link makes a click on a built-in notice go straight to the detail view.
void appendBuiltIn(NewsPanel& panel) {
  for (const auto& notice : kBuiltIn) panel.items.push_back({lookup(panel, notice[0]), lookup(panel, notice[1]), L""});
}

int clampInt(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

int trackHeight() { return layout::kNewsScroll.bottom - layout::kNewsScroll.top; }

}  // namespace

std::wstring announcementsFileFor(const std::wstring& path, const std::wstring& locale) {
  if (locale == L"zh-CN") return path;
  const size_t dot = path.rfind(L'.');
  const size_t slash = path.find_last_of(L"\\/");
  // A dot before the last slash belongs to a folder, not to an extension: "a.b\news" with "en"
  // becomes "a.b\news.en", not "a.en.b\news".
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return path + L"." + locale;
  return path.substr(0, dot) + L"." + locale + path.substr(dot);
}

std::vector<NewsItem> parseAnnouncements(const std::string& text, const NewsPanel& panel) {
  std::vector<NewsItem> items;
  // Skips a UTF-8 byte order mark, which would otherwise become part of the first title or hide a
  // leading "#". A text shorter than three bytes simply does not match.
  size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (at < text.size() && items.size() < kNewsMaxItems) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = trimLine(text.substr(at, end - at));
    // For a last line without a newline this is size + 1, which ends the loop.
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t bar1 = line.find('|');
    // Only the first two bars split the line, so a body may contain more of them. With no bar at
    // all the whole line is the title.
    const size_t bar2 = bar1 == std::string::npos ? bar1 : line.find('|', bar1 + 1);
    NewsItem item;
    item.title = lookup(panel, withoutBidiControls(utf8ToWide(trimLine(line.substr(0, bar1)))));
    if (item.title.size() > 100) item.title.resize(100);
    if (bar1 != std::string::npos) {
      // For "T | L | B" the bars are at 2 and 6, so 6 - 2 - 1 = 3 characters are taken and trimmed
      // to "L". Without a second bar the count is npos and the link runs to the end of the line.
      const std::wstring link = utf8ToWide(trimLine(line.substr(bar1 + 1, bar2 == std::string::npos ? bar2 : bar2 - bar1 - 1)));
      // Any other link text is dropped while the entry stays, so a click on it shows the detail
      // view.
      if (isWebLink(link)) item.link = link;
    }
    std::wstring body;
    if (bar2 != std::string::npos) body = lookup(panel, withoutBidiControls(utf8ToWide(trimLine(line.substr(bar2 + 1)))));
    // An entry is one line in the file, so its body writes a line break as a backslash and an "n".
    // This runs after the lookup, which therefore sees the two-character form.
    for (size_t p = body.find(L"\\n"); p != std::wstring::npos; p = body.find(L"\\n", p + 1)) body.replace(p, 2, L"\n");
    item.body = body.empty() ? lookup(panel, kNoDetails) : body;
    items.push_back(std::move(item));
  }
  return items;
}

// Each source is tried only when the ones before it gave nothing, so entries of different sources
// never mix. The built-in notices guarantee a list that is not empty.
void rebuildNewsItems(NewsPanel& panel, const WebNewsList& web, const LauncherSettings& settings) {
  panel.items.clear();
  appendWebItems(panel, web);
  if (panel.items.empty()) appendAnnouncements(panel, settings);
  if (panel.items.empty()) appendBuiltIn(panel);
  // Keeps the reader's place where possible. With four rows, 10 entries allow 6 at most, and a
  // list that fits goes back to 0.
  panel.firstVisible = clampInt(panel.firstVisible, 0, std::max(0, static_cast<int>(panel.items.size()) - layout::kNewsRowsVisible));
}

// An open detail view can stay because detailLines holds copies of the text, not references to
// entries. The hot index belongs to the old list and might light a different entry.
void rebuildNewsItemsAfterWebNews(NewsPanel& panel, const WebNewsList& web, const LauncherSettings& settings) {
  rebuildNewsItems(panel, web, settings);
  const int count = static_cast<int>(panel.items.size());
  if (panel.focusItem >= count) panel.focusItem = count - 1;
  panel.hotItem = -1;
}

namespace {
// Punctuation that ends what comes before it, Chinese and Latin.
bool closesText(wchar_t c) {
  return std::wstring_view(L"\x3001\x3002\xFF0C\xFF0E\xFF1A\xFF1B\xFF01\xFF1F\xFF09\x300D\x300F\x3011\x300B"
                           L"\x3009\x2026\x00B7,.:;!?)").find(c) != std::wstring_view::npos;
}

// Where a line's end moves to the next line with a closing mark: the character before its
// closing marks; 0 when that would leave nothing behind.
size_t carriedFrom(const std::wstring& line) {
  size_t marks = line.size();
  while (marks > 0 && closesText(line[marks - 1])) --marks;
  return marks >= 2 ? marks - 1 : 0;
}
}  // namespace

std::vector<std::wstring> wrapNewsText(const std::wstring& text, const NewsMeasure& measure, int width,
                                       bool englishText) {
  std::vector<std::wstring> lines;
  std::wstring line;
  for (wchar_t c : text) {
    if (c == L'\n') {
      lines.push_back(line);
      line.clear();
      continue;
    }
    const std::wstring before = line;
    line += c;
    if (before.empty() || measure(line) <= width) continue;
    const size_t blank = before.rfind(L' ');
    if (englishText && blank != std::wstring::npos && blank >= 1) {
      lines.push_back(before.substr(0, blank));
      line = before.substr(blank + 1) + c;
    } else if (const size_t from = carriedFrom(before); closesText(c) && from > 0) {
      // A line never begins with a comma or a closing mark: the character they follow comes along.
      lines.push_back(before.substr(0, from));
      line = before.substr(from) + c;
    } else {
      lines.push_back(before);
      line = std::wstring(1, c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

void openNewsDetail(NewsPanel& panel, int index, const NewsMeasure& measure) {
  panel.detailLines.clear();
  const int count = static_cast<int>(panel.items.size());
  const int first = index >= 0 ? index : 0;
  // An index past the end makes last smaller than first, so the loop does not run and the view
  // opens empty.
  const int last = index >= 0 ? std::min(index, count - 1) : count - 1;
  for (int i = first; i <= last; ++i) {
    if (i > first) panel.detailLines.insert(panel.detailLines.end(), 2, std::wstring());
    const NewsItem& item = panel.items[i];
    const auto lines = wrapNewsText(item.title + L"\n\n" + item.body, measure, layout::kNewsDetailWidth, englishUi());
    panel.detailLines.insert(panel.detailLines.end(), lines.begin(), lines.end());
  }
  panel.detail = true;
  panel.detailFirstLine = 0;
  panel.focusItem = -1;
}

// firstVisible is left alone, so the list comes back where it was.
void closeNewsDetail(NewsPanel& panel) {
  panel.detail = false;
  panel.focusItem = -1;
}

int newsMaxPosition(const NewsPanel& panel) {
  if (panel.detail) return std::max(0, static_cast<int>(panel.detailLines.size()) - layout::kNewsLinesVisible);
  return std::max(0, static_cast<int>(panel.items.size()) - layout::kNewsRowsVisible);
}

int newsPosition(const NewsPanel& panel) { return panel.detail ? panel.detailFirstLine : panel.firstVisible; }

bool newsCanScroll(const NewsPanel& panel) { return newsMaxPosition(panel) > 0; }

// The false result covers moves against either end too, where the clamped position equals the
// stored one.
bool scrollNews(NewsPanel& panel, int position) {
  const int clamped = clampInt(position, 0, newsMaxPosition(panel));
  int& stored = panel.detail ? panel.detailFirstLine : panel.firstVisible;
  if (stored == clamped) return false;
  stored = clamped;
  return true;
}

// Positive notches scroll towards the top: from entry 5, two notches lead to entry 3.
bool wheelNews(NewsPanel& panel, int notches) {
  return scrollNews(panel, newsPosition(panel) - notches * (panel.detail ? 3 : 1));
}

// Any pointer at or below the thumb's top pages forward, so this is for points newsHitTest reports
// as Track, not for those on the thumb.
bool pageNews(NewsPanel& panel, int pointerY) {
  const int page = panel.detail ? layout::kNewsLinesVisible : layout::kNewsRowsVisible;
  const bool back = pointerY < newsThumbRect(panel).top;
  return scrollNews(panel, newsPosition(panel) + (back ? -page : page));
}

// The thumb's share of the track is the visible share of the content. On a 240 pixel track, 4 rows
// of 16 give 60 pixels; 4 of 100 would give 9 and are raised to 24, which can still be grabbed.
int newsThumbHeight(const NewsPanel& panel) {
  const int count = panel.detail ? static_cast<int>(panel.detailLines.size()) : static_cast<int>(panel.items.size());
  if (count <= 0) return trackHeight();
  const int visible = panel.detail ? layout::kNewsLinesVisible : layout::kNewsRowsVisible;
  return clampInt(visible * trackHeight() / count, 24, trackHeight());
}

RECT newsThumbRect(const NewsPanel& panel) {
  const int height = newsThumbHeight(panel);
  const int largest = newsMaxPosition(panel);
  // Multiplying before dividing puts the thumb exactly on the track's end at the largest position.
  // With 180 pixels of free track and 12 positions, position 6 lies 90 pixels down.
  const int top = layout::kNewsScroll.top + (largest > 0 ? newsPosition(panel) * (trackHeight() - height) / largest : 0);
  return RECT{layout::kNewsScroll.left, top, layout::kNewsScroll.right, top + height};
}

// The remembered offset keeps the grabbed spot of the thumb under the pointer, so the first move
// does not make it jump.
void startNewsThumbDrag(NewsPanel& panel, int pointerY) {
  panel.thumbDrag = true;
  panel.thumbOffset = pointerY - newsThumbRect(panel).top;
}

bool dragNewsThumb(NewsPanel& panel, int pointerY) {
  const int span = trackHeight() - newsThumbHeight(panel);
  const int largest = newsMaxPosition(panel);
  // Both are divisors, here or in newsThumbRect, and without room to move there is nothing to
  // drag.
  if (span <= 0 || largest <= 0) return false;
  const int top = clampInt(pointerY - panel.thumbOffset - layout::kNewsScroll.top, 0, span);
  // The inverse of newsThumbRect, rounded to the nearest position. With a span of 180 and 12
  // positions, 100 pixels give (1200 + 90) / 180 = 7, where plain division would give 6.
  return scrollNews(panel, (top * largest + span / 2) / span);
}

NewsHitResult newsHitTest(const NewsPanel& panel, int x, int y) {
  NewsHitResult result;
  const POINT p = {x, y};
  if (newsCanScroll(panel) && layout::kNewsScroll.contains(x, y)) {
    const RECT thumb = newsThumbRect(panel);
    result.hit = PtInRect(&thumb, p) ? NewsHit::Thumb : NewsHit::Track;
    return result;
  }
  if (!panel.detail && layout::kNewsList.contains(x, y)) {
    // The row below the pointer may lie past the last entry in a short list; such a click hits
    // nothing.
    const int index = panel.firstVisible + (y - layout::kNewsList.top) / layout::kNewsRowHeight;
    if (index < static_cast<int>(panel.items.size())) {
      result.hit = NewsHit::Item;
      result.index = index;
    }
  }
  return result;
}

NewsOpen newsItemAction(const NewsPanel& panel, int index, bool preview) {
  NewsOpen open;
  // Set even when there is a link, because runNewsOpen needs it if the shell fails.
  open.detailIndex = index;
  if (index >= 0 && index < static_cast<int>(panel.items.size()) && !preview && isWebLink(panel.items[index].link))
    open.link = panel.items[index].link;
  return open;
}

NewsOpen newsMoreAction(const WebNewsList& web, const LauncherSettings& settings, bool preview) {
  NewsOpen open;
  open.detailIndex = -1;
  // The settings' address counts only when the web list has none. A web address that isWebLink
  // rejects is not replaced by it; More then shows all entries.
  const std::wstring& address = web.moreUrl.empty() ? settings.announcementMoreUrl : web.moreUrl;
  if (!preview && isWebLink(address)) open.link = address;
  return open;
}

void runNewsOpen(NewsPanel& panel, HWND window, const NewsOpen& open, const NewsMeasure& measure) {
  if (!open.link.empty()) {
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(window, L"open", open.link.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success with a value above 32. The panel then stays as it is.
    if (result > 32) return;
  }
  openNewsDetail(panel, open.detailIndex, measure);
}

// The function keeps the two handles, not copies of the objects, so both must outlive it.
NewsMeasure measureWithFont(HDC dc, HFONT font) {
  return [dc, font](const std::wstring& text) { return textWidth(dc, font, text); };
}
