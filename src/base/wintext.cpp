#include "base/wintext.h"

#include <windows.h>

#include <cstdarg>
#include <cwchar>

std::wstring utf8ToWide(const std::string& text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::string wideToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr,
                      nullptr);
  return out;
}

std::wstring widenAscii(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  for (unsigned char c : text) out.push_back(static_cast<wchar_t>(c));
  return out;
}

std::wstring formatWide(const wchar_t* format, ...) {
  wchar_t buffer[2048];
  va_list args;
  va_start(args, format);
  int n = vswprintf(buffer, 2048, format, args);
  va_end(args);
  // Depending on the C runtime a result that does not fit gives -1 or the full length.
  if (n < 0 || n > 2047) {
    buffer[2047] = L'\0';
    return std::wstring(buffer);
  }
  return std::wstring(buffer, static_cast<size_t>(n));
}

std::string errorText(uint32_t code) {
  std::string out = std::to_string(code);
  wchar_t* message = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0x409, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (n > 0 && message) {
    std::wstring text(message, n);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                             text.back() == L'\t'))
      text.pop_back();
    if (!text.empty()) out += " (" + wideToUtf8(text) + ")";
  }
  if (message) LocalFree(message);
  return out;
}
