/*
 * Follows a news answer from its JSON text to the list the launcher keeps. parseWebNews cleans and
 * limits the items, fetchWebNews turns away unsuitable addresses, and handleWebNewsAnswer decides
 * whether a response replaces the list, its ETag and the cache file. WebNewsState carries these
 * between calls, together with the fetching flag, which has to return to 0 however a fetch ends.
 * Base folder, locale and preview mode are globals, so the tests set them for a limited time. No
 * news server is contacted.
 */
#include <gtest/gtest.h>

#include "base/process.h"
#include "base/settings.h"
#include "news/web_news.h"
#include "news/web_news_fetch.h"
#include "news/web_news_state.h"
#include "support/test_support.h"

namespace {

std::string item(const std::string& title, const std::string& url = "https://n.test/1",
                 const std::string& tag = "T", const std::string& date = "2026-12-01") {
  return "{\"tag\":\"" + tag + "\",\"title\":\"" + title + "\",\"url\":\"" + url + "\",\"date\":\"" + date + "\"}";
}

// The extra text lands inside "data", right behind the items array, and so must start with a
// comma.
std::string answer(const std::string& items, const std::string& extra = "") {
  return "{\"ok\":true,\"data\":{\"items\":[" + items + "]" + extra + "}}";
}

}  // namespace

// Control characters count as blanks, while direction marks vanish before the length is counted.
// Blanks are not joined before the cut: "ab   cdef" cut at 4 is "ab" with two blanks, which
// trimming then removes.
TEST(WebNews, CleaningTextCutsControlsAndBlanks) {
  struct Case {
    std::string in;
    size_t max;
    std::wstring out;
  };
  const Case cases[] = {
      {"  a\tb\x7f" "c \n", 100, L"a b c"},
      {"\x01\x02 \x1f", 100, L""},
      {"abcdef", 3, L"abc"},
      {"ab   cdef", 4, L"ab"},  // cut first, then trimmed
      {"\xE4\xB8\xAD\xE6\x96\x87", 1, L"\x4E2D"},
      {"\xF0\x9F\x98\x80x", 100, L"\xD83D\xDE00x"},
      {"photo\xE2\x80\xAEgnp.exe", 100, L"photognp.exe"},  // U+202E dropped
      {"\xE2\x81\xA7" "ab" "\xE2\x81\xA9" "c", 2, L"ab"},     // dropped before the cut
  };
  for (const Case& c : cases) EXPECT_EQ(cleanNewsText(c.in, c.max), c.out) << c.in;
}

// The error names the first stage that fails: the outer object, then "ok", which must be the
// literal true and not 1, then the items array, then at least one item with a title left after
// cleaning.
TEST(WebNews, AnswerErrors) {
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"", "not JSON"},
      {"[1]", "not JSON"},
      {"{\"ok\":true", "not JSON"},
      {"{\"ok\":false,\"data\":{\"items\":[]}}", "ok != true"},
      {"{\"ok\":1,\"data\":{}}", "ok != true"},
      {"{\"data\":{\"items\":[]}}", "ok != true"},
      {"{\"ok\":true}", "no data.items"},
      {"{\"ok\":true,\"data\":[]}", "no data.items"},
      {"{\"ok\":true,\"data\":{\"items\":{}}}", "no data.items"},
      {answer(""), "no usable items"},
      {answer("1,\"x\",null,[]"), "no usable items"},
      {answer(item(" \\t\\u0001 ")), "no usable items"},
      {answer("{\"title\":5}"), "no usable items"},
  };
  for (const Case& c : cases) {
    WebNewsList list;
    list.moreUrl = L"stale";
    std::string error;
    EXPECT_FALSE(parseWebNews(c.body, list, error)) << c.body;
    EXPECT_EQ(error, c.error) << c.body;
    EXPECT_TRUE(list.items.empty());
  }
}

TEST(WebNews, AnswerItemsAreCleanedAndLimited) {
  std::string many;
  // Five usable items stand before these 25, so a limit of 20 leaves room for n0 to n14.
  for (int i = 0; i < 25; ++i) many += (i ? "," : "") + item("n" + std::to_string(i));
  // 15 characters of address plus 2048 make 2063, used below for both an item and the website
  // link.
  const std::string longLink = "https://n.test/" + std::string(2048, 'x');
  // The leading 7 is no object and is skipped without taking a place, so the item with the long
  // title comes first.
  const std::string body = answer(
      "7," + item(std::string(150, 'A'), "mailto:x", std::string(20, 'g'), std::string(40, '1')) + "," +
          item("blank", "") + "," + item("\\u4e2d\\u6587", "HTTPS://N.TEST/z", "\\u516c\\u544a") + "," +
          item("over-long link", longLink) + "," + "{\"title\":\"bare\"}," + many,
      ",\"more_url\":\"  https://n.test/more \",\"website_url\":\"" + longLink + "\"");
  WebNewsList list;
  std::string error;
  ASSERT_TRUE(parseWebNews(body, list, error)) << error;
  EXPECT_EQ(error, "");
  ASSERT_EQ(list.items.size(), 20u);
  // Title, tag and date are cut separately: 150 to 100, 20 to 16 and 40 to 32 characters.
  EXPECT_EQ(list.items[0].title, std::wstring(100, L'A'));
  EXPECT_EQ(list.items[0].tag, std::wstring(16, L'g'));
  EXPECT_EQ(list.items[0].date, std::wstring(32, L'1'));
  EXPECT_EQ(list.items[0].url, L"");  // not a web link: the item stays without one
  EXPECT_EQ(list.items[1].url, L"");
  EXPECT_EQ(list.items[2].title, L"\x4E2D\x6587");
  EXPECT_EQ(list.items[2].tag, L"\x516C\x544A");
  // The scheme is recognised in any letter case, and the address is kept as written.
  EXPECT_EQ(list.items[2].url, L"HTTPS://N.TEST/z");
  // An over-long link is refused whole, never cut into a shorter address.
  EXPECT_EQ(list.items[3].title, L"over-long link");
  EXPECT_EQ(list.items[3].url, L"");
  EXPECT_EQ(list.items[4].title, L"bare");
  EXPECT_EQ(list.items[4].tag, L"");
  EXPECT_EQ(list.items[5].title, L"n0");
  EXPECT_EQ(list.items[19].title, L"n14");
  EXPECT_EQ(list.moreUrl, L"https://n.test/more");
  EXPECT_EQ(list.websiteUrl, L"");
}

// The limit is clamped to 1 to 10, so 11 becomes 10 and -5 becomes 1. An existing query is
// continued with "&", an empty path becomes "/", and an empty language adds no parameter.
TEST(WebNews, RequestPath) {
  struct Case {
    std::wstring path;
    int limit;
    std::wstring lang, out;
  };
  const Case cases[] = {
      {L"/api/v1/launcher", 4, L"", L"/api/v1/launcher?limit=4"},
      {L"/api?x=1", 4, L"en", L"/api?x=1&limit=4&lang=en"},
      {L"", 0, L"", L"/?limit=1"},
      {L"/a", 11, L"en", L"/a?limit=10&lang=en"},
      {L"/a", -5, L"", L"/a?limit=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(webNewsRequestPath(c.path, c.limit, c.lang), c.out);
}

TEST(WebNews, FetchRefusesPlainHttpAndBadUrls) {
  for (const wchar_t* url : {L"http://localhost:1/api", L"", L"localhost/api", L"https:///x", L"ftp://a/b"}) {
    WebNewsRequest request;
    request.url = url;
    WebNewsResponse response;
    // A leftover value, to show that a refused request resets the status to 0.
    response.status = 7;
    fetchWebNews(request, response);
    EXPECT_EQ(response.error, "bad url (HTTPS only)") << url;
    EXPECT_EQ(response.status, 0);
    EXPECT_FALSE(response.parsed);
  }
}

TEST(WebNews, CacheFilesRoundTripPerLanguage) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  {
    // Kept in its own block so that this locale ends before the English one is set. Chinese uses
    // the file name without a language part.
    ScopedLocale zh(L"zh-TW");
    EXPECT_EQ(newsCachePath(), dir.file(L"launcher-webnews.cache"));
  }
  ScopedLocale en(L"en");
  const std::wstring path = newsCachePath();
  EXPECT_EQ(path, dir.file(L"launcher-webnews.en.cache"));
  const std::string body = answer(item("one") + "," + item("two"));
  ASSERT_TRUE(writeNewsCache(path, "\"e1\"", body));
  // The temporary file used for writing must be gone once the cache is in place.
  EXPECT_FALSE(fileExists(path + L".tmp"));
  std::string etag, back;
  ASSERT_TRUE(readNewsCache(path, etag, back));
  EXPECT_EQ(etag, "\"e1\"");
  EXPECT_EQ(back, body);

  WebNewsState state;
  loadWebNewsFromCache(state);
  ASSERT_EQ(state.list.items.size(), 2u);
  EXPECT_EQ(state.etag, "\"e1\"");

  // A damaged cache, or one whose body is no usable list, leaves nothing: no list, no ETag.
  for (const std::string& text : {std::string("KVWEBNEWS 1\netag \"e1\"\n{}"),
                                  formatNewsCache("\"e2\"", "{\"ok\":false}")}) {
    ASSERT_TRUE(writeBytes(path, text));
    // On the first pass the state still holds the two items loaded above, so this also shows that
    // a failed load clears what was there.
    loadWebNewsFromCache(state);
    EXPECT_TRUE(state.list.items.empty());
    EXPECT_EQ(state.etag, "");
  }
  // The body alone is as long as the limit; the header lines in front push the file over it.
  ASSERT_TRUE(writeBytes(path, formatNewsCache("", std::string(kNewsCacheLimit, ' '))));
  EXPECT_FALSE(readNewsCache(path, etag, back));  // over 1 MiB
}

TEST(WebNews, AnswersReplaceOrKeepTheList) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  ScopedLocale zh(L"zh-CN");
  LauncherSettings settings;
  settings.webNews = false;  // a dropped answer must not start a real fetch here
  WebNewsState state;
  state.list.items.push_back({L"", L"held", L"", L""});
  state.etag = "\"held\"";

  auto respond = [&](int status, bool parsed, const std::string& body, const std::string& etag) {
    // Passed on as a raw pointer and not deleted here: the handler takes over the response.
    WebNewsResponse* r = new WebNewsResponse();
    r->status = status;
    r->parsed = parsed;
    r->body = body;
    r->etag = etag;
    if (parsed) {
      std::string error;
      // The handler gets the list already parsed in news; the body is still needed because the
      // cache stores it unchanged.
      EXPECT_TRUE(parseWebNews(body, r->news, error));
    } else if (status == 200) {
      r->error = "parse: ok != true";
    }
    // Imitates a running fetch, so the checks for 0 later show that the handler clears the flag.
    state.fetching = 1;
    return handleWebNewsAnswer(state, r, settings, nullptr);
  };

  // The new ETag is ignored here and in the two failures after it: list and ETag change together
  // or not at all, otherwise a later request could name a version that is not held.
  EXPECT_FALSE(respond(304, false, "", "\"new\""));
  EXPECT_FALSE(respond(500, false, "oops", ""));
  EXPECT_FALSE(respond(200, false, "{\"ok\":false}", "\"bad\""));
  ASSERT_EQ(state.list.items.size(), 1u);
  EXPECT_EQ(state.list.items[0].title, L"held");
  EXPECT_EQ(state.etag, "\"held\"");
  EXPECT_EQ(state.fetching.load(), 0);
  EXPECT_FALSE(fileExists(newsCachePath()));

  const std::string body = answer(item("fresh"), ",\"more_url\":\"https://n.test/m\"");
  EXPECT_TRUE(respond(200, true, body, "\"v2\""));
  ASSERT_EQ(state.list.items.size(), 1u);
  EXPECT_EQ(state.list.items[0].title, L"fresh");
  EXPECT_EQ(state.list.moreUrl, L"https://n.test/m");
  EXPECT_EQ(state.etag, "\"v2\"");
  // The cache holds the ETag and the raw body of the same answer.
  EXPECT_EQ(readBytes(newsCachePath()), formatNewsCache("\"v2\"", body));

  // In preview mode the list is taken but the cache stays as it was.
  previewMode = true;
  EXPECT_TRUE(respond(200, true, answer(item("preview")), "\"v3\""));
  previewMode = false;
  EXPECT_EQ(state.list.items[0].title, L"preview");
  EXPECT_EQ(readBytes(newsCachePath()), formatNewsCache("\"v2\"", body));

  // An answer fetched for the other language is dropped whole.
  state.fetchForEnglish = true;
  // The locale is still zh-CN while the fetch is marked as English, so even a well-formed answer
  // may not touch the list.
  EXPECT_FALSE(respond(200, true, answer(item("english")), "\"en\""));
  EXPECT_EQ(state.list.items[0].title, L"preview");
  // A dropped answer must clear the flag too, or the state would look busy for good.
  EXPECT_EQ(state.fetching.load(), 0);
}

TEST(WebNews, LanguageSwitchBetweenEnglishAndChineseOnly) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  ScopedLocale locale(L"zh-CN");
  LauncherSettings settings;
  settings.webNews = false;  // no fetch from here
  WebNewsState state;
  state.list.items.push_back({L"", L"zh", L"", L""});
  state.etag = "\"zh\"";
  // Assigned directly to imitate the user's switch; the ScopedLocale above ends the change with
  // the test.
  uiLocale = L"zh-TW";
  // The second argument says whether the language before the switch was English. Both Chinese
  // locales share one list and one cache, so nothing changes.
  EXPECT_FALSE(webNewsLanguageChanged(state, false, settings, nullptr));  // Chinese to Chinese
  EXPECT_EQ(state.list.items.size(), 1u);
  uiLocale = L"en";
  // With web news off the old list is cleared and nothing is loaded in its place.
  EXPECT_TRUE(webNewsLanguageChanged(state, false, settings, nullptr));
  EXPECT_TRUE(state.list.items.empty());
  EXPECT_EQ(state.etag, "");

  // With web news on, the other language's cache fills the list at once.
  ASSERT_TRUE(writeNewsCache(dir.file(L"launcher-webnews.cache"), "\"c\"",
                             answer(item("cached zh"))));
  settings.webNews = true;
  // fetchWebNews accepts HTTPS alone, so this address ends the fetch before any connection.
  settings.webNewsUrl = L"http://plain.invalid/";  // the fetch it starts fails at once
  uiLocale = L"zh-HK";
  HWND gone = CreateWindowW(L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  DestroyWindow(gone);  // the answer's post fails: the thread must clear the flag itself
  EXPECT_TRUE(webNewsLanguageChanged(state, true, settings, gone));
  // Checked without waiting: the cached list is in place when the call returns, whatever the fetch
  // does.
  ASSERT_EQ(state.list.items.size(), 1u);
  EXPECT_EQ(state.list.items[0].title, L"cached zh");
  EXPECT_EQ(state.etag, "\"c\"");
  // Waits up to 500 times 10 ms, about 5 seconds. The thread works on the local state, so the test
  // must not end while it is still running.
  for (int i = 0; i < 500 && state.fetching.load() != 0; ++i) Sleep(10);
  EXPECT_EQ(state.fetching.load(), 0);
}
