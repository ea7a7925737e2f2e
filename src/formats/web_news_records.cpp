#include "formats/web_news_records.h"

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

}  // namespace

bool isWebLink(const std::wstring& text) {
  if (text.size() > kWebLinkMax) return false;
  if (text.find_first_of(L"\r\n\t ") != std::wstring::npos) return false;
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
