// The web news records shared by the news client and the news panel, the link test, and
// the cache file's text (a "KVWEBNEWS 1" line, an "etag " line, a blank line, the answer).
// Pure: any thread, no system calls.
#pragma once
#include <cstddef>
#include <cstdint>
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

// An http:// or https:// address (scheme in any case) with something after the scheme, at
// most 2048 units, with no blank or control unit of any kind, no quote, no backslash and
// no bidirectional control: nothing a shell could read as the end of the address, a
// share path, or an address that reads otherwise than it goes.
bool isWebLink(const std::wstring& text);

// The units that change the direction text is shown in (embeddings, overrides, isolates
// and the marks): a title holding them can show "gnp.exe" as "exe.png".
bool isBidiControl(wchar_t c);
// The text with every bidirectional control removed.
std::wstring withoutBidiControls(std::wstring text);

// An ETag travels (in If-None-Match, in the cache) only when shorter than 256 bytes and
// free of CR and LF.
bool isUsableEtag(const std::string& etag);

// The cache text; an unusable ETag is left out (the line holds "etag " alone).
std::string formatNewsCache(const std::string& etag, const std::string& body);
// False unless the text has the magic line, an "etag " line, the blank line and a body.
bool parseNewsCache(const std::string& text, std::string& etag, std::string& body);
