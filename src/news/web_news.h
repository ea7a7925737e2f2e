// The web news answer's cleaning and validation, and the cache files (one per language)
// that fill the panel at once on the next start. Any thread: nothing here keeps state.
#pragma once
#include <cstddef>
#include <string>

#include "formats/web_news_records.h"

// UTF-8 to UTF-16 without bidirectional controls, cut to maximum units, control units and
// DEL turned into blanks, blanks trimmed at both ends.
std::wstring cleanNewsText(const std::string& utf8, size_t maximum);
// The answer body into a list; false with "not JSON", "ok != true", "no data.items" or
// "no usable items".
bool parseWebNews(const std::string& body, WebNewsList& out, std::string& error);

// baseDir\launcher-webnews.en.cache for the English UI, baseDir\launcher-webnews.cache else.
std::wstring newsCachePath();
bool readNewsCache(const std::wstring& path, std::string& etag, std::string& body);
// Replaces the file atomically; on failure GetLastError names the system error.
bool writeNewsCache(const std::wstring& path, const std::string& etag, const std::string& body);
