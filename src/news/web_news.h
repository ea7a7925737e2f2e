// The web news records, their cleaning and validation, the link test, and the cache files
// (one per language) that fill the panel at once on the next start. Any thread: nothing
// here keeps state.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

struct WebNewsItem {
  std::wstring tag;
  std::wstring title;
  std::wstring url;
  std::wstring date;
};

struct WebNewsList {
  std::vector<WebNewsItem> items;
  std::wstring moreUrl;
  std::wstring websiteUrl;
};

constexpr size_t kWebNewsMaxItems = 20;
constexpr size_t kWebLinkMax = 2048;
constexpr size_t kNewsAnswerLimit = 524288;
constexpr size_t kNewsCacheLimit = 1048576;

// UTF-8 to UTF-16, cut to maximum units, control units and DEL turned into blanks, blanks
// trimmed at both ends.
std::wstring cleanNewsText(const std::string& utf8, size_t maximum);
// An http:// or https:// address (scheme in any case) with something after the scheme, at
// most 2048 units, no CR, LF, tab or blank.
bool isWebLink(const std::wstring& text);
// The answer body into a list; false with "not JSON", "ok != true", "no data.items" or
// "no usable items".
bool parseWebNews(const std::string& body, WebNewsList& out, std::string& error);

// An ETag travels (in If-None-Match, in the cache) only when shorter than 256 bytes and
// free of CR and LF.
bool isUsableEtag(const std::string& etag);

// baseDir\launcher-webnews.en.cache for the English UI, baseDir\launcher-webnews.cache else.
std::wstring newsCachePath();
// The cache text: "KVWEBNEWS 1", "etag " and the ETag (left out when unusable), a blank
// line, the body as received.
std::string formatNewsCache(const std::string& etag, const std::string& body);
bool parseNewsCache(const std::string& text, std::string& etag, std::string& body);
bool readNewsCache(const std::wstring& path, std::string& etag, std::string& body);
// Replaces the file atomically; on failure GetLastError names the system error.
bool writeNewsCache(const std::wstring& path, const std::string& etag, const std::string& body);
