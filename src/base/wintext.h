// Conversions between UTF-8 and UTF-16, UTF-16 formatting and the system's error text.
// Any thread.
#pragma once
#include <cstdint>
#include <string>

std::wstring utf8ToWide(const std::string& text);
std::string wideToUtf8(const std::wstring& text);
// Each byte becomes one unit; only for texts that are ASCII by construction.
std::wstring widenAscii(const std::string& text);
// swprintf into a 2048-unit buffer; a longer result is cut at 2047 units.
// Write wide arguments as %ls: %s means a narrow text under the C99 printf in use.
std::wstring formatWide(const wchar_t* format, ...);
// "5 (Access is denied.)", or just "5" when the system has no message for the code. WinHTTP's
// errors (12000-12999) read from its message table, or from the common ones built in.
std::string errorText(uint32_t code);
