/*
 * Formats, parses and filters byte strings without any shared state, so calls need no order.
 * Digits and letters are recognised by comparing character values, which keeps the locale out of
 * it. The strict parsers refuse the whole text at the first wrong character, while leadingInt32
 * takes what it can from the front and stops.
 */
#include "base/text.h"

#include <cstdio>

std::string asciiLower(const std::string& text) {
  std::string out(text);
  for (char& c : out) c = asciiLowerChar(c);
  return out;
}

std::string formatStringV(const char* format, va_list args) {
  char buffer[4096];
  // n is the length the whole result would need, not what was written: a 5000-byte result gives
  // 5000, so the copy below must hold it to the buffer.
  int n = vsnprintf(buffer, sizeof buffer, format, args);
  if (n < 0) return std::string();
  // vsnprintf already cut at 4095 bytes plus the terminator.
  return std::string(buffer, n < static_cast<int>(sizeof buffer) ? static_cast<size_t>(n) : sizeof buffer - 1);
}

std::string formatString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = formatStringV(format, args);
  va_end(args);
  return out;
}

std::string hexLower(const uint8_t* bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string out(length * 2, '0');
  for (size_t i = 0; i < length; ++i) {
    // The high four bits come first: 0xaf gives index 10, 'a', then index 15, 'f'.
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  return out;
}

bool parseDecimal(const std::string& text, uint64_t& value, size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, because a wrapped value could no longer be told from a good one.
    // With v = 1844674407370955161 a digit 5 passes and reaches 2^64 - 1 exactly; a digit 6 lowers
    // the bound by one and is refused.
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  value = v;
  return true;
}

size_t digitRun(const std::string& text, size_t at) {
  if (at >= text.size()) return 0;
  size_t end = at;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  return end - at;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  // The size test must come first: with a suffix longer than the text the subtraction would wrap.
  // An empty suffix matches any text.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isLowerHexDigest(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool parseLowerHex(const std::string& text, uint8_t* bytes, size_t length) {
  // This also bounds the writes: with exactly two digits a byte, i / 2 stays below length.
  if (text.size() != length * 2) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    int nibble;
    if (c >= '0' && c <= '9')
      nibble = c - '0';
    else if (c >= 'a' && c <= 'f')
      nibble = c - 'a' + 10;
    else
      return false;
    // The even digit overwrites the whole byte, so the caller need not clear the array; the odd
    // one fills the low half. "3f" gives 0x30, then 0x3f.
    if (i % 2 == 0)
      bytes[i / 2] = static_cast<uint8_t>(nibble << 4);
    else
      bytes[i / 2] = static_cast<uint8_t>(bytes[i / 2] | nibble);
  }
  return true;
}

std::vector<std::string> nonEmptyLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without LF runs to the end of the text; start then passes the size and the loop
    // stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::string printableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative, fall below 0x20 and turn all
    // UTF-8 text into '?'.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      out += '?';
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      out += '?';
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int32_t leadingInt32(std::string_view text) {
  size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) at = 1;
  int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    // Holding at 2^31 also keeps the next value * 10 + 9 within 64 bits, however many digits
    // follow.
    if (value > int64_t(INT32_MAX) + 1) value = int64_t(INT32_MAX) + 1;  // held past either end
  }
  // The held 2^31 is one more than INT32_MAX, so "-2147483648" and anything lower give INT32_MIN,
  // and "2147483648" gives 2147483647. A sign with no digits gives 0.
  if (negative) return value > int64_t(INT32_MAX) ? INT32_MIN : static_cast<int32_t>(-value);
  return value > int64_t(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(value);
}
