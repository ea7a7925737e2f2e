/*
 * Turns a JSON answer into a list of cleaned records and joins the cache file's naming, reading
 * and writing to the record format's helpers. Strings from the answer pass through cleanText:
 * shown text with a length cut, links without one and then through the link test. A body read back
 * from the cache takes the same road through parseWebNews as one from the network.
 */
#include "news/web_news.h"

#include "base/files.h"
#include "base/process.h"
#include "base/wintext.h"
#include "formats/json.h"

namespace {

// Controls become blanks, blanks are trimmed; bidirectional controls go from shown text
// only: a link keeps them, so that the link test refuses it.
std::wstring cleanText(const std::string& utf8, size_t maximum, bool shown) {
  std::wstring text = utf8ToWide(utf8);
  if (shown) text = withoutBidiControls(std::move(text));
  // The cut comes before the trim, so leading blanks use up places: two blanks and "abcdef" cut to
  // 4 units leave "ab".
  if (text.size() > maximum) text.resize(maximum);
  for (wchar_t& c : text)
    if (c < 0x20 || c == 0x7F) c = L' ';
  const size_t first = text.find_first_not_of(L' ');
  if (first == std::wstring::npos) return std::wstring();
  const size_t last = text.find_last_not_of(L' ');
  return text.substr(first, last - first + 1);
}

// A link is cleaned without the length cut: an over-long link must fail the link test
// rather than turn into a shorter, different address that passes it.
std::wstring cleanLink(const std::string& utf8) {
  std::wstring link = cleanText(utf8, std::wstring::npos, false);
  return isWebLink(link) ? link : std::wstring();
}

bool readItem(const JsonValue& element, WebNewsItem& item) {
  item.tag = cleanNewsText(jsonString(element, "tag"), 16);
  item.title = cleanNewsText(jsonString(element, "title"), 100);
  item.url = cleanLink(jsonString(element, "url"));
  item.date = cleanNewsText(jsonString(element, "date"), 32);
  // Only an empty title drops an item; one whose link was refused stays, with its url empty.
  return !item.title.empty();
}

}  // namespace

std::wstring cleanNewsText(const std::string& utf8, size_t maximum) { return cleanText(utf8, maximum, true); }

bool parseWebNews(const std::string& body, WebNewsList& out, std::string& error) {
  out = WebNewsList();
  error.clear();
  JsonValue doc;
  if (!parseJsonDocument(body, doc) || doc.kind != JsonValue::Object) {
    error = "not JSON";
    return false;
  }
  const JsonValue* ok = jsonMember(doc, "ok");
  // The member must be a real JSON boolean: the string "true" or the number 1 is refused.
  if (!ok || ok->kind != JsonValue::Bool || !ok->boolean) {
    error = "ok != true";
    return false;
  }
  const JsonValue* data = jsonMember(doc, "data");
  const JsonValue* items = data ? jsonMember(*data, "items") : nullptr;
  if (!items || items->kind != JsonValue::Array) {
    error = "no data.items";
    return false;
  }
  for (const JsonValue& element : items->elements) {
    // Counts the items kept, so skipped elements take no place in the list.
    if (out.items.size() >= kWebNewsMaxItems) break;
    if (element.kind != JsonValue::Object) continue;
    WebNewsItem item;
    if (readItem(element, item)) out.items.push_back(std::move(item));
  }
  out.moreUrl = cleanLink(jsonString(*data, "more_url"));
  out.websiteUrl = cleanLink(jsonString(*data, "website_url"));
  // An empty list is a failure, so that the window keeps the list it has. The two links above are
  // already set in out by then.
  if (out.items.empty()) {
    error = "no usable items";
    return false;
  }
  return true;
}

std::wstring newsCachePath() {
  return baseDir + (englishUi() ? L"\\launcher-webnews.en.cache" : L"\\launcher-webnews.cache");
}

bool readNewsCache(const std::wstring& path, std::string& etag, std::string& body) {
  std::string text;
  etag.clear();
  body.clear();
  // When the file cannot be read, parseNewsCache is not called and both strings stay empty.
  return readWholeFile(path, text, kNewsCacheLimit) && parseNewsCache(text, etag, body);
}

bool writeNewsCache(const std::wstring& path, const std::string& etag, const std::string& body) {
  return writeFileAtomic(path, formatNewsCache(etag, body));
}
