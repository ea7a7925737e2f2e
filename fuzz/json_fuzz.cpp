// The JSON reader on any bytes: no crash, nesting within the limit, strings valid UTF-8
// whenever the input was, and an accepted tree written out again reads back the same.
#include "formats/json.h"
#include "fuzz_check.h"

#include <algorithm>

namespace {

bool validUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = c;
    if (c >= 0x80) {
      // Lead bytes 0x80 to 0xC1 reach the final refusal: a continuation byte cannot start a
      // sequence, and 0xC0 or 0xC1 could only begin an overlong form. The mask keeps the payload
      // bits of the lead byte.
      if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F;
      else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0F;
      else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07;
      else return false;
    }
    // The bytes left include the lead byte, so they must exceed n: 0xE4 0xB8 at the end has two
    // left with n = 2 and is refused before the loop reads past the string.
    if (s.size() - i <= n) return false;
    for (size_t k = 1; k <= n; ++k) {
      const unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    // Refuses overlong forms and values past Unicode's end: 0xE0 0x80 0x80 decodes to 0, below
    // 0x800, and 0xF4 0x90 0x80 0x80 to 0x110000.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += n + 1;
  }
  return true;
}

// A scalar or an empty container counts as 1, so [[1]] has depth 3.
int depthOf(const JsonValue& v) {
  int deepest = 0;
  for (const JsonValue& e : v.elements) deepest = std::max(deepest, depthOf(e));
  for (const auto& m : v.members) deepest = std::max(deepest, depthOf(m.second));
  return deepest + 1;
}

bool stringsValid(const JsonValue& v) {
  if (!validUtf8(v.text)) return false;
  for (const JsonValue& e : v.elements)
    if (!stringsValid(e)) return false;
  for (const auto& m : v.members)
    if (!validUtf8(m.first) || !stringsValid(m.second)) return false;
  return true;
}

std::string quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20) out += "\\u00", out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
    else out += static_cast<char>(c);
  }
  return out + "\"";
}

// Numbers are left out of the comparison: their text is lenient and not kept.
std::string write(const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Null: return "null";
    case JsonValue::Bool: return v.boolean ? "true" : "false";
    case JsonValue::Number: return "0";
    case JsonValue::String: return quote(v.text);
    case JsonValue::Array: {
      std::string out = "[";
      for (size_t i = 0; i < v.elements.size(); ++i) out += (i ? "," : "") + write(v.elements[i]);
      return out + "]";
    }
    default: {
      std::string out = "{";
      for (size_t i = 0; i < v.members.size(); ++i)
        out += (i ? "," : "") + quote(v.members[i].first) + ":" + write(v.members[i].second);
      return out + "}";
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  JsonValue doc;
  if (!parseJsonDocument(input, doc)) return 0;
  FUZZ_CHECK(depthOf(doc) <= kJsonMaxDepth);
  // Accepted input may still hold malformed UTF-8, so the strings are judged only when the whole
  // input was well formed.
  if (validUtf8(input)) FUZZ_CHECK(stringsValid(doc));
  const std::string again = write(doc);
  JsonValue reread;
  FUZZ_CHECK(parseJsonDocument(again, reread));
  FUZZ_CHECK(write(reread) == again);
  return 0;
}
