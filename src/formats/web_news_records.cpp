/*
 * Decides which text may pass as a link or an ETag, and writes and reads the news cache. Links are
 * checked for refused characters first and for their scheme second. The two cache functions share
 * the constants below, so a changed constant makes older cache texts unreadable.
 */
#include "formats/web_news_records.h"

#include <algorithm>

namespace {

const char kCacheMagic[] = "KVWEBNEWS 1\n";
// Leaves out the closing NUL, which is not part of the text.
const size_t kCacheMagicLength = sizeof kCacheMagic - 1;
const char kEtagPrefix[] = "etag ";
const size_t kEtagPrefixLength = sizeof kEtagPrefix - 1;

// Only `text` is folded, and only A to Z, so `prefix` must be given in lower case.
bool startsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
  for (size_t i = 0; prefix[i]; ++i) {
    if (i >= text.size()) return false;
    wchar_t c = text[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool isBlankOrControl(wchar_t c) {
  return c <= 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

bool refusedInLink(wchar_t c) {
  return isBlankOrControl(c) || isBidiControl(c) || c == L'"' || c == L'\'' || c == L'`' || c == L'\\';
}

}  // namespace

bool isBidiControl(wchar_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::wstring withoutBidiControls(std::wstring text) {
  text.erase(std::remove_if(text.begin(), text.end(), isBidiControl), text.end());
  return text;
}

bool isWebLink(const std::wstring& text) {
  if (text.size() > kWebLinkMax) return false;
  if (std::any_of(text.begin(), text.end(), refusedInLink)) return false;
  if (startsWithNoCase(text, L"http://")) return text.size() > 7;
  if (startsWithNoCase(text, L"https://")) return text.size() > 8;
  return false;
}

bool isUsableEtag(const std::string& etag) {
  return etag.size() < 256 && etag.find_first_of("\r\n") == std::string::npos;
}

std::string formatNewsCache(const std::string& etag, const std::string& body) {
  std::string text(kCacheMagic);
  text += kEtagPrefix;
  // The "etag " line is written even without a value, because parseNewsCache insists on it.
  if (isUsableEtag(etag)) text += etag;
  text += "\n\n";
  text += body;
  return text;
}

bool parseNewsCache(const std::string& text, std::string& etag, std::string& body) {
  // Both results are cleared first and set only after the last check, so a failure leaves them
  // empty.
  etag.clear();
  body.clear();
  if (text.compare(0, kCacheMagicLength, kCacheMagic) != 0) return false;
  // The magic has matched by now, so this start position lies within the text and compare cannot
  // throw.
  if (text.compare(kCacheMagicLength, kEtagPrefixLength, kEtagPrefix) != 0) return false;
  const size_t etagStart = kCacheMagicLength + kEtagPrefixLength;
  const size_t lineEnd = text.find('\n', etagStart);
  // The first line break after the ETag must be followed directly by a second one. Later breaks
  // belong to the body and are kept.
  if (lineEnd == std::string::npos || lineEnd + 1 >= text.size() || text[lineEnd + 1] != '\n')
    return false;
  // A cache written with an empty body is therefore refused when read back.
  if (lineEnd + 2 >= text.size()) return false;  // no body
  etag = text.substr(etagStart, lineEnd - etagStart);
  body = text.substr(lineEnd + 2);
  return true;
}
