// Byte-text helpers that need no system calls: ASCII case, printf into a string, hex.
// Pure: safe on any thread, usable in parsers built natively.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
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
