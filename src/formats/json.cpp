/*
 * Parses JSON by recursive descent over a cursor that moves through the caller's bytes, which must
 * outlive the reader. parseJsonDocument sets up the reader, and parseJsonValue resets the output,
 * counts the nesting and branches on the first byte; arrays and objects call it again for their
 * contents. Each step leaves the cursor just past what it consumed, and a failure is passed
 * straight up, ending the whole parse. jsonMember and jsonString then read the finished tree.
 */
#include "formats/json.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skipSpace(JsonReader& r) {
  while (r.cursor < r.end && isSpace(*r.cursor)) ++r.cursor;
}

bool takeLiteral(JsonReader& r, const char* word) {
  const size_t n = std::strlen(word);
  // The length is checked first so that memcmp stays inside the input. What follows the word is
  // not looked at here: in "truex" the caller stumbles over the 'x'.
  if (static_cast<size_t>(r.end - r.cursor) < n || std::memcmp(r.cursor, word, n) != 0) return false;
  r.cursor += n;
  return true;
}

bool isNumberByte(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// The taken bytes go through strtod from a NUL-terminated copy: the input is not
// terminated, and strtod reads the longest valid number at the start, ignoring the rest.
bool parseNumber(JsonReader& r, JsonValue& out) {
  const char* start = r.cursor;
  if (*r.cursor == '-') ++r.cursor;
  const char* digits = r.cursor;
  while (r.cursor < r.end && isNumberByte(*r.cursor)) ++r.cursor;
  // Refuses a lone '-' and any byte that starts no value, such as the ']' in "[1,]", since
  // parseByFirstByte sends everything unrecognised here.
  if (r.cursor == digits) return false;
  const std::string copy(start, r.cursor);
  out.kind = JsonValue::Number;
  out.number = std::strtod(copy.c_str(), nullptr);
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits after a "\u" whose backslash the cursor has passed (cursor at 'u').
bool readUnit(JsonReader& r, uint32_t& unit) {
  // Five bytes are needed, the 'u' and four digits, so the loop below needs no further bounds
  // check.
  if (r.end - r.cursor < 5 || r.cursor[0] != 'u') return false;
  unit = 0;
  for (int i = 1; i <= 4; ++i) {
    const int v = hexValue(r.cursor[i]);
    if (v < 0) return false;
    unit = unit * 16 + static_cast<uint32_t>(v);
  }
  r.cursor += 5;
  return true;
}

// Picks the shortest form: 0xE9 becomes C3 A9. The escape decoder passes no surrogates and nothing
// above 0x10FFFF, so four bytes are enough.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Cursor just past "\u": the code point of one unit or of a surrogate pair.
bool readEscapedCodePoint(JsonReader& r, uint32_t& cp) {
  uint32_t high = 0;
  if (!readUnit(r, high)) return false;
  // A low surrogate cannot come first, and below a high one must be followed at once by a low one;
  // otherwise the string is refused.
  if (high >= 0xDC00 && high <= 0xDFFF) return false;
  if (high < 0xD800 || high > 0xDBFF) {
    cp = high;
    return true;
  }
  uint32_t low = 0;
  if (r.cursor >= r.end || *r.cursor != '\\') return false;
  ++r.cursor;
  if (!readUnit(r, low) || low < 0xDC00 || low > 0xDFFF) return false;
  // Each half carries 10 bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
  cp = 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
  return true;
}

bool simpleEscape(char c, char& out) {
  switch (c) {
    case '"': out = '"'; return true;
    case '\\': out = '\\'; return true;
    case '/': out = '/'; return true;
    case 'b': out = '\b'; return true;
    case 'f': out = '\f'; return true;
    case 'n': out = '\n'; return true;
    case 'r': out = '\r'; return true;
    case 't': out = '\t'; return true;
    default: return false;
  }
}

// Cursor at the opening quote.
bool parseString(JsonReader& r, std::string& out) {
  ++r.cursor;
  out.clear();
  for (;;) {
    if (r.cursor >= r.end) return false;
    const char c = *r.cursor;
    // Raw control characters must be escaped in JSON. The cast keeps UTF-8 bytes from 0x80 up from
    // comparing as negative where char is signed; they are copied unchecked.
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (c == '"') {
      ++r.cursor;
      return true;
    }
    if (c != '\\') {
      out += c;
      ++r.cursor;
      continue;
    }
    ++r.cursor;
    if (r.cursor >= r.end) return false;
    char plain = 0;
    if (simpleEscape(*r.cursor, plain)) {
      out += plain;
      ++r.cursor;
      continue;
    }
    uint32_t cp = 0;
    if (!readEscapedCodePoint(r, cp)) return false;
    appendUtf8(out, cp);
  }
}

bool parseArray(JsonReader& r, JsonValue& out) {
  ++r.cursor;
  out.kind = JsonValue::Array;
  skipSpace(r);
  // The empty array needs its own branch because the loop insists on a value, which is also why a
  // trailing comma fails.
  if (r.cursor < r.end && *r.cursor == ']') {
    ++r.cursor;
    return true;
  }
  for (;;) {
    out.elements.emplace_back();
    // Parsed in place to avoid copying a subtree. The reference holds, as the nested call adds
    // only to the new element's own lists.
    if (!parseJsonValue(r, out.elements.back())) return false;
    skipSpace(r);
    if (r.cursor >= r.end) return false;
    const char c = *r.cursor++;
    if (c == ']') return true;
    if (c != ',') return false;
  }
}

bool parseObject(JsonReader& r, JsonValue& out) {
  ++r.cursor;
  out.kind = JsonValue::Object;
  skipSpace(r);
  if (r.cursor < r.end && *r.cursor == '}') {
    ++r.cursor;
    return true;
  }
  for (;;) {
    // Needed again after each comma; the blanks after the opening brace are already gone.
    skipSpace(r);
    if (r.cursor >= r.end || *r.cursor != '"') return false;
    out.members.emplace_back();
    if (!parseString(r, out.members.back().first)) return false;
    skipSpace(r);
    if (r.cursor >= r.end || *r.cursor != ':') return false;
    ++r.cursor;
    if (!parseJsonValue(r, out.members.back().second)) return false;
    skipSpace(r);
    if (r.cursor >= r.end) return false;
    const char c = *r.cursor++;
    if (c == '}') return true;
    if (c != ',') return false;
  }
}

bool parseByFirstByte(JsonReader& r, JsonValue& out) {
  switch (*r.cursor) {
    case '"': out.kind = JsonValue::String; return parseString(r, out.text);
    case 't': out.kind = JsonValue::Bool; out.boolean = true; return takeLiteral(r, "true");
    // boolean is still false because parseJsonValue has just reset the output; "null" relies on
    // the same reset for its kind.
    case 'f': out.kind = JsonValue::Bool; return takeLiteral(r, "false");
    case 'n': return takeLiteral(r, "null");
    case '[': return parseArray(r, out);
    case '{': return parseObject(r, out);
    default: return parseNumber(r, out);
  }
}

}  // namespace

// Guarantees parseByFirstByte at least one byte to look at, so the parsers below it may read the
// first byte unchecked.
bool parseJsonValue(JsonReader& reader, JsonValue& out) {
  out = JsonValue();
  skipSpace(reader);
  if (reader.cursor >= reader.end) return false;
  // Counts values, not only containers: 31 arrays around a number reach 32 and pass, one more
  // array fails. The count drops again on the way out, so siblings do not add up.
  if (++reader.depth > kJsonMaxDepth) return false;
  const bool ok = parseByFirstByte(reader, out);
  --reader.depth;
  return ok;
}

bool parseJsonDocument(const std::string& bytes, JsonValue& out) {
  JsonReader reader;
  reader.cursor = bytes.data();
  reader.end = bytes.data() + bytes.size();
  if (bytes.size() >= 3 && std::memcmp(bytes.data(), "\xEF\xBB\xBF", 3) == 0) reader.cursor += 3;
  if (!parseJsonValue(reader, out)) return false;
  skipSpace(reader);
  // Anything but whitespace after the value makes the document invalid, even though out is already
  // filled.
  return reader.cursor == reader.end;
}

// Scans in document order, so the first of duplicate keys wins. The pointer leads into value and
// is valid only while that tree lives unchanged.
const JsonValue* jsonMember(const JsonValue& value, const std::string& name) {
  if (value.kind != JsonValue::Object) return nullptr;
  for (const auto& member : value.members)
    if (member.first == name) return &member.second;
  return nullptr;
}

// A missing member, one of another type and an empty string all look alike here; use jsonMember to
// tell them apart.
std::string jsonString(const JsonValue& object, const std::string& name) {
  const JsonValue* member = jsonMember(object, name);
  return member && member->kind == JsonValue::String ? member->text : std::string();
}
