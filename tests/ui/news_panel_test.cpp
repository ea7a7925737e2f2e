/*
 * Exercises the news panel's logic on plain NewsPanel values, without creating a window. Entries
 * come from web news, an announcements file or built-in notices; a rebuild turns them into the
 * panel's items, and the scroll, hit-test and detail functions then read and change the positions
 * kept in the same struct. Many checks build on the state left by the call before them, so the
 * order of statements inside a test matters. Expected pixel values are written out as numbers, so
 * a change to the panel's layout means working them out again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "base/process.h"
#include "base/settings.h"
#include "ui/news_panel.h"
#include "support/test_support.h"

namespace {

// 8 pixels for an ASCII character, 16 for any other: 52 ASCII characters fit in 423.
int fixedWidth(const std::wstring& text) {
  // Passed to the wrapping code as its measuring function, so the expected line breaks do not
  // depend on installed fonts. "one two" measures 7 * 8 = 56.
  int width = 0;
  for (wchar_t c : text) width += c < 0x80 ? 8 : 16;
  return width;
}

// The entries and lines are blank because scrolling and hit testing depend on their counts, not
// their text.
NewsPanel panelWith(int items, int lines = 0, bool detail = false) {
  NewsPanel p;
  p.items.resize(items);
  p.detailLines.resize(lines);
  p.detail = detail;
  return p;
}

WebNewsList webList(std::initializer_list<WebNewsItem> items) {
  WebNewsList list;
  list.items = items;
  return list;
}

}  // namespace

TEST(NewsPanel, Wrapping) {
  struct Case {
    std::wstring text;
    int width;
    bool english;
    std::vector<std::wstring> lines;
  };
  // 160 pixels wide in total, so five characters fill a line of 80.
  const std::wstring cjk10(10, L'\x4E2D');
  // At 80 pixels ten ASCII characters fit. English text goes back to the last blank and drops it,
  // giving "one two"; other text is cut at the tenth character, giving "one two th". A line feed
  // ends a line rather than starting one: "\n" gives one empty line, a trailing one adds nothing,
  // and empty text gives no lines. In the last case there is nothing but commas, so the second
  // line has to begin with one.
  const Case cases[] = {
      {L"one two three", 80, true, {L"one two", L"three"}},
      {L"one two three", 80, false, {L"one two th", L"ree"}},
      {L"abcdefghijklmn", 80, true, {L"abcdefghij", L"klmn"}},  // no blank: cut anywhere
      {L" abcdefghijk", 80, true, {L" abcdefghi", L"jk"}},     // a leading blank does not count
      {L"a\n\nb\n", 80, true, {L"a", L"", L"b"}},
      {L"\n", 80, true, {L""}},
      {L"", 80, true, {}},
      {cjk10, 80, true, {cjk10.substr(0, 5), cjk10.substr(5)}},
      {cjk10 + L"\nx", 160, false, {cjk10, L"x"}},
      {L"x", 1, true, {L"x"}},  // a line always takes its first character
      // No line begins with a comma or a closing mark: the last character comes along.
      {cjk10.substr(0, 5) + L"\xFF0C" + cjk10.substr(0, 2), 80, false,
       {cjk10.substr(0, 4), cjk10.substr(0, 1) + L"\xFF0C" + cjk10.substr(0, 2)}},
      {cjk10.substr(0, 5) + L"\x3002", 80, false, {cjk10.substr(0, 4), cjk10.substr(0, 1) + L"\x3002"}},
      {cjk10.substr(0, 5) + L"\x300D\xFF0C", 96, false, {cjk10.substr(0, 4), cjk10.substr(0, 1) + L"\x300D\xFF0C"}},
      {L"\xFF0C\xFF0C\xFF0C\xFF0C\xFF0C\xFF0C", 80, false, {L"\xFF0C\xFF0C\xFF0C\xFF0C\xFF0C", L"\xFF0C"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wrapNewsText(c.text, fixedWidth, c.width, c.english), c.lines) << c.text.c_str();

  // A long English sentence in the detail width breaks between words only.
  const std::wstring sentence =
      L"The launcher checks and updates the client automatically when it starts up each time.";
  // The first line has 42 characters; adding a blank and "automatically" would make 56, or 448
  // pixels, which is too wide.
  const auto lines = wrapNewsText(sentence, fixedWidth, layout::kNewsDetailWidth, true);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], L"The launcher checks and updates the client");
  EXPECT_LE(fixedWidth(lines[0]), layout::kNewsDetailWidth);
  EXPECT_EQ(lines[1], L"automatically when it starts up each time.");
}

TEST(NewsPanel, ScrollSizes) {
  struct Case {
    int items, lines;
    bool detail;
    bool scrolls;
    int maxPosition, thumbHeight;
  };
  // The list shows 4 entries and the detail view 8 lines; the largest position is the count less
  // that. The thumb heights fit 178 * shown / count, cut to whole pixels and at least 24: 5
  // entries give 142, 9 lines give 158, and 40 entries would give 17, so 24. The last case has 5
  // entries but an open detail view without lines, so it does not scroll: the open view decides.
  const Case cases[] = {
      {0, 0, false, false, 0, 178},  {4, 0, false, false, 0, 178},  {5, 0, false, true, 1, 142},
      {29, 0, false, true, 25, 24},  {40, 0, false, true, 36, 24},  {1, 0, false, false, 0, 178},
      {5, 8, true, false, 0, 178},   {5, 9, true, true, 1, 158},    {5, 100, true, true, 92, 24},
      {5, 0, true, false, 0, 178},
  };
  for (const Case& c : cases) {
    const NewsPanel p = panelWith(c.items, c.lines, c.detail);
    EXPECT_EQ(newsCanScroll(p), c.scrolls) << c.items << " " << c.lines;
    EXPECT_EQ(newsMaxPosition(p), c.maxPosition) << c.items << " " << c.lines;
    EXPECT_EQ(newsThumbHeight(p), c.thumbHeight) << c.items << " " << c.lines;
  }

  NewsPanel p = panelWith(10);  // largest 6, thumb 71, travel 107
  EXPECT_EQ(newsThumbRect(p).top, 375);
  // Positions are clamped to 0..6, and the result says whether the position really changed. Here
  // it is already 0, so a request below the start changes nothing.
  EXPECT_FALSE(scrollNews(p, -3));
  EXPECT_TRUE(scrollNews(p, 99));
  EXPECT_EQ(p.firstVisible, 6);
  EXPECT_EQ(newsThumbRect(p).top, 375 + 107);
  EXPECT_EQ(newsThumbRect(p).bottom, 375 + 107 + 71);
  EXPECT_FALSE(scrollNews(p, 6));  // unchanged: no repaint
  // A positive wheel step goes towards the start, one entry a step in the list.
  EXPECT_TRUE(wheelNews(p, 2));
  EXPECT_EQ(p.firstVisible, 4);
  EXPECT_TRUE(pageNews(p, 376));  // above the thumb: back a page
  EXPECT_EQ(p.firstVisible, 0);
  // At position 0 the thumb covers 375 to 446, so 540 lies on the track below it and moves forward
  // a page of 4.
  EXPECT_TRUE(pageNews(p, 540));
  EXPECT_EQ(p.firstVisible, 4);

  // Dragging maps the thumb's top over its travel onto 0..largest, rounded.
  startNewsThumbDrag(p, newsThumbRect(p).top + 10);
  // The distance from the thumb's top to the pointer is kept, so the thumb does not jump under the
  // pointer when the drag begins.
  EXPECT_EQ(p.thumbOffset, 10);
  struct Drag {
    int y, position;
  };
  // The offset of 10 comes off first. Then 9 pixels of travel give 9 * 6 / 107 = 0.504, rounded to
  // 1, while 8 give 0.449, rounded to 0, and 54 give 3.03. Pointers beyond either end of the track
  // stop at 6 or 0.
  for (const Drag d : {Drag{375 + 10, 0}, Drag{375 + 10 + 9, 1}, Drag{375 + 10 + 8, 0}, Drag{375 + 10 + 54, 3},
                       Drag{375 + 10 + 107, 6}, Drag{900, 6}, Drag{0, 0}}) {
    dragNewsThumb(p, d.y);
    EXPECT_EQ(p.firstVisible, d.position) << d.y;
  }

  // With the detail view open the same calls move detailFirstLine and leave the list's position
  // alone: three lines a wheel step, then a page of 8, from 3 to 11.
  NewsPanel detail = panelWith(2, 30, true);
  EXPECT_TRUE(wheelNews(detail, -1));
  EXPECT_EQ(detail.detailFirstLine, 3);
  EXPECT_EQ(detail.firstVisible, 0);
  EXPECT_TRUE(pageNews(detail, 550));
  EXPECT_EQ(detail.detailFirstLine, 11);
}

TEST(NewsPanel, HitTest) {
  NewsPanel p = panelWith(6);
  p.firstVisible = 1;
  struct Case {
    int x, y;
    NewsHit hit;
    int index;
  };
  const RECT thumb = newsThumbRect(p);
  // Rows are 44 pixels high from y 377, so 420 is the last pixel of the first row and 553 is just
  // past the fourth. The index counts from the start of the list, so the top row is entry 1 here.
  // The thumb's bottom edge already belongs to the track.
  const Case cases[] = {
      {640, 377, NewsHit::Item, 1},  {1069, 420, NewsHit::Item, 1}, {700, 421, NewsHit::Item, 2},
      {700, 552, NewsHit::Item, 4},  {700, 553, NewsHit::None, -1}, {639, 400, NewsHit::None, -1},
      {1085, thumb.top, NewsHit::Thumb, -1}, {1085, thumb.bottom, NewsHit::Track, -1},
      {1085, 374, NewsHit::None, -1},
  };
  for (const Case& c : cases) {
    const NewsHitResult r = newsHitTest(p, c.x, c.y);
    EXPECT_EQ(r.hit, c.hit) << c.x << "," << c.y;
    EXPECT_EQ(r.index, c.index) << c.x << "," << c.y;
  }
  // y 470 falls in the third row, (470 - 377) / 44 = 2, but the list has two entries.
  EXPECT_EQ(newsHitTest(panelWith(2), 700, 470).hit, NewsHit::None);  // no third entry
  EXPECT_EQ(newsHitTest(panelWith(4), 1085, 400).hit, NewsHit::None);  // no scroll bar
  // In the detail view the list's rows are not there to be hit, although the panel still holds its
  // entries.
  EXPECT_EQ(newsHitTest(panelWith(4, 3, true), 700, 380).hit, NewsHit::None);
}

TEST(NewsPanel, AnnouncementLines) {
  NewsPanel p;
  // Stands in for the text table, so the test can tell a title that was looked up from one taken
  // as it is.
  p.text = [](const std::wstring& t) { return t == L"\x6807\x9898" ? std::wstring(L"Title") : t; };
  const std::string text =
      "\xEF\xBB\xBF# comment\r\n"
      "  first | https://news.example/a | line one\\nline two \r\n"
      "\r\n"
      "\t\n"
      "no link || body\n"
      "not a link | www.example.com | b\n"
      "spaced | https://a b | c\n"
      "\xE6\xA0\x87\xE9\xA2\x98\n"
      "a|https://x|b|c\n" +
      std::string(150, 'T') + "\n";
  const auto items = parseAnnouncements(text, p);
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(items[0].title, L"first");
  EXPECT_EQ(items[0].link, L"https://news.example/a");
  EXPECT_EQ(items[0].body, L"line one\nline two");
  EXPECT_EQ(items[1].title, L"no link");
  EXPECT_EQ(items[1].link, L"");
  EXPECT_EQ(items[1].body, L"body");
  EXPECT_EQ(items[2].link, L"");
  EXPECT_EQ(items[3].link, L"");
  EXPECT_EQ(items[4].title, L"Title");  // looked up in the text table
  // An entry without a body gets a standard text, so its detail view is not empty.
  EXPECT_EQ(items[4].body, L"\x8BE5\x516C\x544A\x6682\x65E0\x8BE6\x7EC6\x5185\x5BB9\x3002");
  EXPECT_EQ(items[5].link, L"https://x");
  EXPECT_EQ(items[5].body, L"b|c");
  EXPECT_EQ(items[6].title, std::wstring(100, L'T'));

  std::string many;
  // Lines past the limit are dropped. If kNewsMaxItems is ever raised above 300, this loop has to
  // write more lines.
  for (int i = 0; i < 300; ++i) many += "n" + std::to_string(i) + "\n";
  EXPECT_EQ(parseAnnouncements(many, p).size(), kNewsMaxItems);
}

TEST(NewsPanel, AnnouncementFileNames) {
  struct Case {
    std::wstring path, locale, out;
  };
  // The language goes before the last extension of the file name, or at the end when there is
  // none. The dot in the folder "g.d" is not taken for an extension, and both kinds of slash end
  // the folder part. zh-CN uses the plain name.
  const Case cases[] = {
      {L"C:\\g\\launcher-news.txt", L"en", L"C:\\g\\launcher-news.en.txt"},
      {L"C:\\g\\launcher-news.txt", L"zh-HK", L"C:\\g\\launcher-news.zh-HK.txt"},
      {L"C:\\g\\launcher-news.txt", L"zh-CN", L"C:\\g\\launcher-news.txt"},
      {L"C:\\g.d\\news", L"en", L"C:\\g.d\\news.en"},
      {L"C:\\g/news", L"zh-TW", L"C:\\g/news.zh-TW"},
      {L"C:\\g\\a.b.txt", L"en", L"C:\\g\\a.b.en.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(announcementsFileFor(c.path, c.locale), c.out);
}

TEST(NewsPanel, EntrySources) {
  TempDir dir;
  LauncherSettings settings;
  settings.announcementsPath = dir.file(L"launcher-news.txt");
  NewsPanel p;

  {  // Nothing at all: the four built-in notices.
    ScopedLocale zh(L"zh-CN");
    // The path is set but its file is not written yet, so this block has to run before the
    // writeBytes calls below.
    rebuildNewsItems(p, WebNewsList(), settings);
    ASSERT_EQ(p.items.size(), 4u);
    EXPECT_EQ(p.items[0].title, L"\x3010\x516C\x544A\x3011 \x6B22\x8FCE\x6765\x5230OrvaneFerrow");
    EXPECT_NE(p.items[1].body.find(L'\n'), std::wstring::npos);
    for (const NewsItem& item : p.items) EXPECT_EQ(item.link, L"");
  }
  ASSERT_TRUE(writeBytes(settings.announcementsPath, "zh one|https://a.example|b\n"));
  ASSERT_TRUE(writeBytes(dir.file(L"launcher-news.en.txt"), "en one\nen two\n"));
  {
    ScopedLocale zh(L"zh-CN");
    rebuildNewsItems(p, WebNewsList(), settings);
    ASSERT_EQ(p.items.size(), 1u);
    EXPECT_EQ(p.items[0].title, L"zh one");
    EXPECT_EQ(p.items[0].link, L"https://a.example");
  }
  {
    ScopedLocale en(L"en");
    rebuildNewsItems(p, WebNewsList(), settings);
    // The language's own file replaces the default one; the two are not merged, which would give
    // three entries.
    ASSERT_EQ(p.items.size(), 2u);
    EXPECT_EQ(p.items[1].title, L"en two");
  }
  {
    ScopedLocale hk(L"zh-HK");  // no file of its own: the default file
    rebuildNewsItems(p, WebNewsList(), settings);
    ASSERT_EQ(p.items.size(), 1u);
    EXPECT_EQ(p.items[0].title, L"zh one");
  }
  {  // Web news wins even with a single item; the tag prefix depends on the language.
    // The files written above still exist, so these checks also show that they are passed over.
    // Web items carry no text, so the body is made from the date and the link, one a line. A
    // missing part leaves no empty line, and with neither the standard text is used.
    const WebNewsList web = webList({{L"Tag", L"web", L"https://w.example/1", L"2026-12-01"},
                                     {L"", L"plain", L"", L""},
                                     {L"", L"dated", L"", L"2026-12-02"},
                                     {L"", L"linked", L"https://w.example/3", L""}});
    ScopedLocale zh(L"zh-TW");
    rebuildNewsItems(p, web, settings);
    ASSERT_EQ(p.items.size(), 4u);
    EXPECT_EQ(p.items[0].title, L"\x3010Tag\x3011web");
    EXPECT_EQ(p.items[0].body, L"2026-12-01\nhttps://w.example/1");
    EXPECT_EQ(p.items[0].link, L"https://w.example/1");
    EXPECT_EQ(p.items[1].title, L"plain");
    EXPECT_EQ(p.items[1].body, L"\x8BE5\x516C\x544A\x6682\x65E0\x8BE6\x7EC6\x5185\x5BB9\x3002");
    EXPECT_EQ(p.items[2].body, L"2026-12-02");
    EXPECT_EQ(p.items[3].body, L"https://w.example/3");
    ScopedLocale en(L"en");
    rebuildNewsItems(p, webList({{L"Tag", L"web", L"", L""}}), settings);
    EXPECT_EQ(p.items[0].title, L"[Tag] web");
  }
}

TEST(NewsPanel, RebuildAfterWebNewsKeepsTheView) {
  LauncherSettings settings;
  NewsPanel p = panelWith(10, 20, true);
  p.firstVisible = 6;
  p.detailFirstLine = 5;
  p.focusItem = 9;
  p.hotItem = 2;
  const WebNewsList web = webList({{L"", L"a", L"", L""}, {L"", L"b", L"", L""}, {L"", L"c", L"", L""},
                                   {L"", L"d", L"", L""}, {L"", L"e", L"", L""}, {L"", L"f", L"", L""}});
  // Ten entries become six: the list position 6 is clamped to 6 - 4 = 2 and the focus 9 to the
  // last entry, 5. The hot entry is cleared although 2 is still in range, since another entry may
  // now be there. The open detail text keeps its old lines and position, so a reader is not
  // interrupted.
  rebuildNewsItemsAfterWebNews(p, web, settings);
  EXPECT_EQ(p.items.size(), 6u);
  EXPECT_TRUE(p.detail);
  EXPECT_EQ(p.detailFirstLine, 5);
  EXPECT_EQ(p.detailLines.size(), 20u);
  EXPECT_EQ(p.firstVisible, 2);
  EXPECT_EQ(p.focusItem, 5);
  EXPECT_EQ(p.hotItem, -1);
  p.firstVisible = 1;
  p.focusItem = -1;  // More stays More
  rebuildNewsItemsAfterWebNews(p, webList({{L"", L"only", L"", L""}}), settings);
  EXPECT_EQ(p.firstVisible, 0);
  EXPECT_EQ(p.focusItem, -1);
}

TEST(NewsPanel, DetailViewAndActions) {
  ScopedLocale zh(L"zh-CN");
  NewsPanel p;
  p.items = {{L"A", L"a1\na2", L"https://n.example/a"}, {L"B", L"", L"not a link"}, {L"C", L"c", L""}};
  p.focusItem = 2;
  openNewsDetail(p, 1, fixedWidth);
  EXPECT_TRUE(p.detail);
  EXPECT_EQ(p.focusItem, -1);
  // The lines are the title, an empty line and the wrapped body; an empty body adds none.
  EXPECT_EQ(p.detailLines, (std::vector<std::wstring>{L"B", L""}));
  p.detailFirstLine = 1;
  // Index -1 opens the text of all entries together, with two empty lines between neighbours, and
  // scrolling starts again at the top.
  openNewsDetail(p, -1, fixedWidth);
  EXPECT_EQ(p.detailFirstLine, 0);
  EXPECT_EQ(p.detailLines, (std::vector<std::wstring>{L"A", L"", L"a1", L"a2", L"", L"", L"B", L"", L"", L"",
                                                      L"C", L"", L"c"}));
  closeNewsDetail(p);
  EXPECT_FALSE(p.detail);

  struct Case {
    int index;
    bool preview;
    std::wstring link;
  };
  // The link is kept when it is valid and the call is not a preview. The index comes back in every
  // case, even 7, which is beyond the three entries, because it names the text to show when no
  // link is opened.
  for (const Case& c : {Case{0, false, L"https://n.example/a"}, Case{0, true, L""}, Case{1, false, L""},
                        Case{2, false, L""}, Case{7, false, L""}}) {
    const NewsOpen open = newsItemAction(p, c.index, c.preview);
    EXPECT_EQ(open.link, c.link) << c.index;
    EXPECT_EQ(open.detailIndex, c.index);
  }
  LauncherSettings settings;
  settings.announcementMoreUrl = L"https://settings.example/more";
  WebNewsList web;
  // The web list's address goes before the one in the settings, and both must be real links:
  // "more.example" has no scheme and is dropped. The index -1 then leads to the text of all
  // entries.
  EXPECT_EQ(newsMoreAction(web, settings, false).link, L"https://settings.example/more");
  EXPECT_EQ(newsMoreAction(web, settings, true).link, L"");
  web.moreUrl = L"https://web.example/more";
  EXPECT_EQ(newsMoreAction(web, settings, false).link, L"https://web.example/more");
  EXPECT_EQ(newsMoreAction(web, settings, false).detailIndex, -1);
  web.moreUrl.clear();
  settings.announcementMoreUrl = L"more.example";
  EXPECT_EQ(newsMoreAction(web, settings, false).link, L"");
}

// With wine's browser hand-off switched off the shell cannot open the link, and the entry's
// text opens instead. Never run where a real browser could start.
TEST(NewsPanel, LinkTheShellCannotOpenFallsBackToTheDetailView) {
  const char* overrides = std::getenv("WINEDLLOVERRIDES");
  // The variable can hold several overrides, so the setting is looked for anywhere in it. The skip
  // leaves the test before runNewsOpen is reached.
  if (!overrides || !std::strstr(overrides, "winebrowser.exe=d")) GTEST_SKIP() << "browser hand-off not off";
  NewsPanel p;
  p.items = {{L"A", L"body", L"https://n.example/a"}};
  runNewsOpen(p, nullptr, newsItemAction(p, 0, false), fixedWidth);
  EXPECT_TRUE(p.detail);
  EXPECT_EQ(p.detailLines, (std::vector<std::wstring>{L"A", L"", L"body"}));
}
