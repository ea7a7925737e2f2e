// Byte-text helpers that need no system calls: ASCII case, printf into a string, hex.
// Pure: safe on any thread, usable in parsers built natively.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Only A-Z change; UTF-8 and GBK bytes pass through.
std::string asciiLower(const std::string& text);
inline char asciiLowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// printf into a 4096-byte buffer; a longer result is cut at 4095 bytes.
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatStringV(const char* format, va_list args);

// The lines of a text split at LF, one trailing CR dropped from each, empty lines left out.
std::vector<std::string> nonEmptyLines(const std::string& text);

// 64 lower-case hex digits for 32 bytes and so on.
std::string hexLower(const uint8_t* bytes, size_t length);
bool isLowerHexDigest(const std::string& text);  // exactly 64 of [0-9a-f]
// Exactly 2 * length lower-case hex digits into bytes; false (bytes undefined) otherwise.
bool parseLowerHex(const std::string& text, uint8_t* bytes, size_t length);

// The one decimal reader of every format: digits only, at least one and at most maxDigits,
// no value past 2^64 - 1 (19 digits never reach it). value changes only on success.
bool parseDecimal(const std::string& text, uint64_t& value, size_t maxDigits = 19);
// How many decimal digits follow from text[at] (0 when at is past the end).
size_t digitRun(const std::string& text, size_t at);
// The optional sign and decimal digits at the start of text, as the system's profile
// functions read an integer (nothing numeric gives 0), but held at the ends of the signed
// 32-bit range instead of wrapping.
int32_t leadingInt32(std::string_view text);

// text with each control character (C0, DEL, and C1 as UTF-8) shown as '?': what came from
// a server can neither forge a line nor send escape sequences to a terminal.
std::string printableText(std::string_view text);

bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);
