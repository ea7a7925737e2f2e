/*
 * Converts between UTF-8 and UTF-16, formats wide strings and words system error codes. Both
 * conversions call the system twice, first to measure and then to fill a string of that size, and
 * give an empty string when there is nothing to convert or measuring fails. errorText puts the
 * number first and looks for words in three places in turn: the system's messages, the table in
 * winhttp.dll and the list built in here.
 */
#include "base/wintext.h"

#include <windows.h>

#include <cstdarg>
#include <cwchar>

std::wstring utf8ToWide(const std::string& text) {
  // The system call treats a length of 0 as an error, so empty text is answered before it.
  if (text.empty()) return std::wstring();
  // Passing the length instead of -1 leaves the terminator out of the count and lets zero bytes
  // inside the text through.
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::string wideToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  // The last two arguments have to be null for CP_UTF8; the call fails otherwise.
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
  // Going through unsigned char keeps a byte such as 0xe9 at 0x00e9; a signed char would be
  // extended to 0xffe9.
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
    // A runtime that ran out of room may not have written a terminator, and the string below is
    // read up to the first zero.
    buffer[2047] = L'\0';
    return std::wstring(buffer);
  }
  return std::wstring(buffer, static_cast<size_t>(n));
}

namespace {

// The WinHTTP errors a player meets, in the system's words, for systems whose winhttp.dll
// carries no message table (wine has none).
const char* winhttpName(uint32_t code) {
  switch (code) {
    case 12001: return "No more handles could be generated at this time.";
    case 12002: return "The operation timed out.";
    case 12004: return "An internal error occurred in the Microsoft Windows HTTP Services.";
    case 12005: return "The URL is invalid.";
    case 12006: return "The URL does not use a recognized protocol.";
    case 12007: return "The server name or address could not be resolved.";
    case 12017: return "The operation was canceled.";
    case 12029: return "A connection with the server could not be established.";
    case 12030: return "The connection with the server was terminated abnormally.";
    case 12031: return "The connection with the server was reset.";
    case 12037: return "The date in the certificate is invalid or has expired.";
    case 12038: return "The host name in the certificate is invalid or does not match.";
    case 12044: return "A certificate is required to complete client authentication.";
    case 12045: return "The certificate authority is invalid or incorrect.";
    case 12152: return "The server returned an invalid or unrecognized response.";
    case 12157: return "An error occurred in the secure channel support.";
    case 12175: return "A security error occurred.";
    // Null tells errorText to leave the number on its own.
    default: return nullptr;
  }
}

// The message of code from the system, or from winhttp.dll's table; empty when neither has one.
std::wstring systemMessage(uint32_t code) {
  wchar_t* message = nullptr;
  // The system allocates the message itself, which is why a pointer to the pointer is passed and
  // LocalFree is needed later. Inserts are ignored because some messages hold placeholders such as
  // %1 and there are no arguments to fill them.
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
  // 0x409 asks for US English only: where the system lacks those texts the call gives 0 instead of
  // another language.
  DWORD n = FormatMessageW(flags | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0x409,
                           reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (n == 0 && code >= 12000 && code <= 12999) {
    // GetModuleHandleW finds the DLL only if the process has already loaded it and adds no
    // reference, so there is nothing to release.
    if (HMODULE winhttp = GetModuleHandleW(L"winhttp.dll"))
      n = FormatMessageW(flags | FORMAT_MESSAGE_FROM_HMODULE, winhttp, code, 0x409,
                         reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  }
  std::wstring text = n > 0 && message ? std::wstring(message, n) : std::wstring();
  if (message) LocalFree(message);
  // System messages end in a line break, which would otherwise land before errorText's closing
  // bracket.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'\t'))
    text.pop_back();
  return text;
}

}  // namespace

std::string errorText(uint32_t code) {
  std::string out = std::to_string(code);
  const std::wstring text = systemMessage(code);
  if (!text.empty()) return out + " (" + wideToUtf8(text) + ")";
  // Reached only when both tables gave nothing: 12002 then reads "12002 (The operation timed
  // out.)", and a code not in the list stays a bare number.
  if (const char* name = winhttpName(code)) out += std::string(" (") + name + ")";
  return out;
}
