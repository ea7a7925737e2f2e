#include "news/web_news.h"

#include "base/files.h"
#include "base/process.h"
#include "base/wintext.h"
#include "formats/json.h"

namespace {

const char kCacheMagic[] = "KVWEBNEWS 1\n";
const size_t kCacheMagicLength = sizeof kCacheMagic - 1;
const char kEtagPrefix[] = "etag ";
const size_t kEtagPrefixLength = sizeof kEtagPrefix - 1;

bool startsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
  for (size_t i = 0; prefix[i]; ++i) {
    if (i >= text.size()) return false;
    wchar_t c = text[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// A link is cleaned without the length cut: an over-long link must fail the link test
// rather than turn into a shorter, different address that passes it.
std::wstring cleanLink(const std::string& utf8) {
  std::wstring link = cleanNewsText(utf8, std::wstring::npos);
  return isWebLink(link) ? link : std::wstring();
}

bool readItem(const JsonValue& element, WebNewsItem& item) {
  item.tag = cleanNewsText(jsonString(element, "tag"), 16);
  item.title = cleanNewsText(jsonString(element, "title"), 100);
  item.url = cleanLink(jsonString(element, "url"));
  item.date = cleanNewsText(jsonString(element, "date"), 32);
  return !item.title.empty();
}

}  // namespace

std::wstring cleanNewsText(const std::string& utf8, size_t maximum) {
  std::wstring text = utf8ToWide(utf8);
  if (text.size() > maximum) text.resize(maximum);
  for (wchar_t& c : text)
    if (c < 0x20 || c == 0x7F) c = L' ';
  const size_t first = text.find_first_not_of(L' ');
  if (first == std::wstring::npos) return std::wstring();
  const size_t last = text.find_last_not_of(L' ');
  return text.substr(first, last - first + 1);
}

bool isWebLink(const std::wstring& text) {
  if (text.size() > kWebLinkMax) return false;
  if (text.find_first_of(L"\r\n\t ") != std::wstring::npos) return false;
  if (startsWithNoCase(text, L"http://")) return text.size() > 7;
  if (startsWithNoCase(text, L"https://")) return text.size() > 8;
  return false;
}

bool parseWebNews(const std::string& body, WebNewsList& out, std::string& error) {
  out = WebNewsList();
  error.clear();
  JsonValue doc;
  if (!parseJsonDocument(body, doc) || doc.kind != JsonValue::Object) {
    error = "not JSON";
    return false;
  }
  const JsonValue* ok = jsonMember(doc, "ok");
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
    if (out.items.size() >= kWebNewsMaxItems) break;
    if (element.kind != JsonValue::Object) continue;
    WebNewsItem item;
    if (readItem(element, item)) out.items.push_back(std::move(item));
  }
  out.moreUrl = cleanLink(jsonString(*data, "more_url"));
  out.websiteUrl = cleanLink(jsonString(*data, "website_url"));
  if (out.items.empty()) {
    error = "no usable items";
    return false;
  }
  return true;
}

bool isUsableEtag(const std::string& etag) {
  return etag.size() < 256 && etag.find_first_of("\r\n") == std::string::npos;
}

std::wstring newsCachePath() {
  return baseDir + (uiLocale == L"en" ? L"\\launcher-webnews.en.cache" : L"\\launcher-webnews.cache");
}

std::string formatNewsCache(const std::string& etag, const std::string& body) {
  std::string text(kCacheMagic);
  text += kEtagPrefix;
  if (isUsableEtag(etag)) text += etag;
  text += "\n\n";
  text += body;
  return text;
}

bool parseNewsCache(const std::string& text, std::string& etag, std::string& body) {
  etag.clear();
  body.clear();
  if (text.compare(0, kCacheMagicLength, kCacheMagic) != 0) return false;
  if (text.compare(kCacheMagicLength, kEtagPrefixLength, kEtagPrefix) != 0) return false;
  const size_t etagStart = kCacheMagicLength + kEtagPrefixLength;
  const size_t lineEnd = text.find('\n', etagStart);
  if (lineEnd == std::string::npos || lineEnd + 1 >= text.size() || text[lineEnd + 1] != '\n')
    return false;
  if (lineEnd + 2 >= text.size()) return false;  // no body
  etag = text.substr(etagStart, lineEnd - etagStart);
  body = text.substr(lineEnd + 2);
  return true;
}

bool readNewsCache(const std::wstring& path, std::string& etag, std::string& body) {
  std::string text;
  etag.clear();
  body.clear();
  return readWholeFile(path, text, kNewsCacheLimit) && parseNewsCache(text, etag, body);
}

bool writeNewsCache(const std::wstring& path, const std::string& etag, const std::string& body) {
  return writeFileAtomic(path, formatNewsCache(etag, body));
}
