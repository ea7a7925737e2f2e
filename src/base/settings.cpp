/*
 * Turns KVLauncher.ini into a LauncherSettings record and writes single choices back to the same
 * file. Reads go through readText, on which the integer and rate readers build; loadSettings then
 * bounds or replaces what they give, so that a mistyped port or rate ends in a usable value
 * instead of an error. The savers write through the system's profile functions, flush, and read
 * the key again, because success means that the file now holds the value. In preview mode nothing
 * is written.
 */
#include "base/settings.h"

#include <windows.h>

#include "base/files.h"
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "base/wintext.h"
#include "kv_config.h"

// Two steps are needed, since an argument next to ## is pasted unexpanded: KV_WIDEN2 alone would
// put the L before the macro's name instead of its text.
#define KV_WIDEN2(x) L##x
#define KV_WIDEN(x) KV_WIDEN2(x)

const wchar_t* const shieldLocalAddressW = KV_WIDEN(KV_SHIELD_LOCAL_ADDRESS);
const char* const shieldLocalAddress = KV_SHIELD_LOCAL_ADDRESS;

namespace {

// The system copies at most units - 1 characters and a null, cutting a longer value; the count it
// returns leaves the null out, so the resize trims the buffer to the text. A missing key gives
// fallback, while a key present without a value gives an empty text.
std::wstring readText(const wchar_t* section, const wchar_t* key, const wchar_t* fallback,
                      unsigned units, const std::wstring& file) {
  std::wstring buffer(units, L'\0');
  DWORD n = GetPrivateProfileStringW(section, key, fallback, &buffer[0], units, file.c_str());
  buffer.resize(n);
  return buffer;
}

// A unit above 127 becomes '?', which is no digit, so it ends a number or makes it invalid instead
// of being cut down to some ASCII byte.
std::string asciiText(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(c < 128 ? static_cast<char>(c) : '?');
  return out;
}

// The system's integer reader wraps past 32 bits (4294967297 reads as 1); this one holds.
int readInt(const wchar_t* section, const wchar_t* key, int fallback, const std::wstring& file) {
  // Empty means a missing key or one without a value, and both give fallback. Text with no leading
  // number gives 0 instead, so Port=abc reaches its range check as 0.
  const std::wstring text = readText(section, key, L"", 64, file);
  return text.empty() ? fallback : leadingInt32(asciiText(text));
}

constexpr uint64_t kMaxKBpsLimit = 1000000000;  // 1 TB/s: anything above is a slip

// [Server] MaxKBps (or another rate key): decimal digits only, 0 to kMaxKBpsLimit; anything
// else is logged and means no limit.
uint32_t readKBps(const std::wstring& file, const wchar_t* key = L"MaxKBps") {
  const std::wstring text = readText(L"Server", key, L"", 64, file);
  if (text.empty()) return 0;
  const std::string digits = asciiText(text);
  // The sign is recognised only so that -5 is reported as out of range and not as no number; a
  // lone "-" fails the digit test below.
  const bool negative = digits.size() > 1 && digits[0] == '-';
  uint64_t value = 0;
  bool number = negative || !digits.empty();
  // Once value passes the limit it stops growing, so a long run of digits cannot overflow it: it
  // reaches 10 * 1000000000 + 9 at most and stays above the limit for the check below. The loop
  // still runs on, since a later letter makes the text no number.
  for (size_t i = negative ? 1 : 0; i < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9') number = false;
    else value = value > kMaxKBpsLimit ? value : value * 10 + static_cast<uint64_t>(digits[i] - '0');
  }
  const std::string shown = wideToUtf8(text);
  if (!number) {
    logPrintf("KVLauncher.ini %s=%s is not a number: no limit", wideToUtf8(key).c_str(), shown.c_str());
    return 0;
  }
  if (negative || value > kMaxKBpsLimit) {
    logPrintf("KVLauncher.ini %s=%s is out of range (0 to %llu): no limit", wideToUtf8(key).c_str(), shown.c_str(),
              static_cast<unsigned long long>(kMaxKBpsLimit));
    return 0;
  }
  return static_cast<uint32_t>(value);
}

std::wstring trimSpaces(const std::wstring& text) {
  size_t first = text.find_first_not_of(L' ');
  if (first == std::wstring::npos) return std::wstring();
  size_t last = text.find_last_not_of(L' ');
  return text.substr(first, last - first + 1);
}

// An empty text passes, and so does "-", so callers test for both themselves. A colon or a slash
// fails, which keeps a port or a whole URL out of a host field.
bool isHostNameText(const std::wstring& text) {
  for (wchar_t c : text)
    if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
          c == L'.' || c == L'-'))
      return false;
  return true;
}

// Falls back instead of clamping: port 70000 becomes 14700, not 65535.
int inRangeOr(int value, int low, int high, int fallback) {
  return value < low || value > high ? fallback : value;
}

// Other numbers become -1, which a missing key gives too, so the record holds only 0, 1 or -1.
int choiceValue(int value) { return value == 0 || value == 1 ? value : -1; }

// With the first three arguments null, the system flushes what it has cached of the file, so that
// a read-back after this checks the file and not the cache.
void flushProfile(const std::wstring& file) {
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, file.c_str());
}

// One value written, flushed and read back; a failure is logged with its cause.
bool writeChecked(const wchar_t* section, const wchar_t* key, const std::wstring& value, const std::wstring& file) {
  const bool written = WritePrivateProfileStringW(section, key, value.c_str(), file.c_str()) != 0;
  // Taken before the flush, whose own call may replace the thread's last error.
  const DWORD error = written ? 0 : GetLastError();
  flushProfile(file);  // its answer says nothing useful: the read-back below does
  if (written && readText(section, key, L"", 256, file) == value) return true;
  logPrintf("KVLauncher.ini [%s] %s: cannot write %s: %s", wideToUtf8(section).c_str(), wideToUtf8(key).c_str(),
            wideToUtf8(value).c_str(), error ? errorText(error).c_str() : "the value read back differs");
  return false;
}

// The cast to unsigned char keeps a byte above 127 from being sign-extended into a different unit.
std::wstring widen(const char* text) {
  std::wstring out;
  for (const char* p = text; *p; ++p) out.push_back(static_cast<unsigned char>(*p));
  return out;
}

}  // namespace

// Half is rounded up, so that a limit of 5 gives 3 and a limit of 1 gives 1, never 0. A configured
// rate is held at the limit: 3000 under a limit of 1000 gives 1000.
uint32_t predownloadRate(uint32_t configured, uint32_t maxKBps) {
  if (configured == 0) return maxKBps ? (maxKBps + 1) / 2 : kDefaultPredownloadKBps;
  return maxKBps && configured > maxKBps ? maxKBps : configured;
}

std::wstring settingsPath() { return baseDir + L"\\KVLauncher.ini"; }

int readSettingInt(const wchar_t* section, const wchar_t* key, int fallback) {
  return readInt(section, key, fallback, settingsPath());
}

bool isPublicIPv4(const std::wstring& text) {
  unsigned parts[4];
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != L'.') return false;
      ++pos;
    }
    size_t start = pos;
    unsigned value = 0;
    // Takes up to four digits, so that a part that is too long is noticed below while value stays
    // under 10000 and cannot overflow.
    while (pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9' && pos - start < 4) {
      value = value * 10 + static_cast<unsigned>(text[pos] - L'0');
      ++pos;
    }
    if (pos == start || pos - start > 3 || value > 255) return false;
    parts[i] = value;
  }
  if (pos != text.size()) return false;
  const unsigned a = parts[0], b = parts[1];
  if (a == 0 || a == 10 || a == 127 || a >= 224) return false;
  if (a == 172 && b >= 16 && b <= 31) return false;
  if (a == 192 && b == 168) return false;
  if (a == 169 && b == 254) return false;
  if (a == 100 && b >= 64 && b <= 127) return false;
  return true;
}

void loadSettings(LauncherSettings& s) {
  const std::wstring file = settingsPath();
  // Starting from the defaults keeps a reload from carrying over a field that this pass skips,
  // such as mirrors in preview mode.
  s = LauncherSettings();

  std::wstring locale = readText(L"Language", L"Locale", L"", 32, file);
  if (previewMode && !commandLineLocale.empty()) locale = commandLineLocale;
  s.locale = normalizeLocale(locale);
  uiLocale = s.locale;

  s.host = trimSpaces(readText(L"Server", L"Host", L"", 256, file));
  if (s.host.empty()) s.host = shieldLocalAddressW;
  if (!previewMode) {
    if (isPublicIPv4(s.host)) {
      s.host = shieldLocalAddressW;
      writeChecked(L"Server", L"Host", s.host, file);
      logPrintf("KVLauncher.ini Host: a public address -> the game shield's local address (p791)");
    }
  }

  s.port = inRangeOr(readInt(L"Server", L"Port", 14700, file), 1, 65535, 14700);
  s.keepAlive = readInt(L"Server", L"KeepAlive", 1, file) != 0;
  // Clamped, unlike the port: 100 gives 24 and 0 gives 1.
  int segments = readInt(L"Server", L"Segments", 8, file);
  s.segments = segments < 1 ? 1 : segments > 24 ? 24 : segments;
  s.maxKBps = readKBps(file);
  // Needs maxKBps already read, as the rate is derived from it and held below it.
  s.predownloadKBps = predownloadRate(readKBps(file, L"PredownloadKBps"), s.maxKBps);

  const std::wstring defaultDl = widen(KV_DEFAULT_DLHOST);
  s.dlHost = trimSpaces(readText(L"Server", L"DlHost", defaultDl.c_str(), 256, file));
  // A missing key gives the built-in host, whereas an empty value or "-" leaves the launcher
  // without one.
  if (s.dlHost.empty() || !isHostNameText(s.dlHost) || previewMode || s.dlHost == L"-")
    s.dlHost.clear();
  s.dlPort = inRangeOr(readInt(L"Server", L"DlPort", 80, file), 1, 65535, 80);
  const std::wstring defaultDl2 = widen(KV_DEFAULT_DLHOST2);
  s.dlHost2 = trimSpaces(readText(L"Server", L"DlHost2", defaultDl2.c_str(), 256, file));
  // A second host stands only beside a first and different one, so dlHost has to be settled before
  // this.
  if (s.dlHost2.empty() || s.dlHost2 == L"-" || !isHostNameText(s.dlHost2) || s.dlHost.empty() ||
      s.dlHost2 == s.dlHost)
    s.dlHost2.clear();
  if (!previewMode) s.mirrors = trimSpaces(readText(L"Server", L"Mirrors", L"", 4096, file));

  s.displayIndex = readInt(L"Display", L"Index", 2, file);
  s.windowed = readInt(L"Display", L"Window", 1, file) != 0 ? 1 : 0;
  s.preview = previewMode;
  s.localTest = readInt(L"Launcher", L"LocalTest", 0, file) != 0;
  s.autoUpdateLauncher = readInt(L"Launcher", L"AutoUpdateLauncher", 1, file) != 0;
  s.predownloadWhilePlaying = readInt(L"Launcher", L"PredownloadWhilePlaying", 1, file) != 0;

  std::wstring news = readText(L"Launcher", L"AnnouncementsPath", L"", 2048, file);
  if (news.empty()) news = L"launcher-news.txt";
  // The path is joined to the game folder, so news/a.txt becomes news\a.txt below baseDir.
  for (wchar_t& c : news)
    if (c == L'/') c = L'\\';
  s.announcementsPath = baseDir + L"\\" + news;
  s.announcementMoreUrl = readText(L"Launcher", L"AnnouncementMoreUrl", L"", 2048, file);
  s.webNews = readInt(L"Launcher", L"WebNews", 1, file) != 0;
  const std::wstring defaultNewsUrl = L"https://" + widen(KV_WEBNEWS_HOST) + L"/api/v1/launcher";
  s.webNewsUrl = readText(L"Launcher", L"WebNewsUrl", defaultNewsUrl.c_str(), 2048, file);
  s.webNewsLimit = inRangeOr(readInt(L"Launcher", L"WebNewsLimit", 4, file), 1, 10, 4);

  static const wchar_t* const hdKeys[3] = {L"HD1", L"HD2", L"HD3"};
  for (int i = 0; i < 3; ++i) s.hdChoice[i] = choiceValue(readInt(L"Res", hdKeys[i], -1, file));
  s.resourceChoiceChanged = false;
  s.voiceChoice[0] = choiceValue(readInt(L"Res", L"VoiceYue", -1, file));
  s.voiceChoice[1] = choiceValue(readInt(L"Res", L"VoiceEn", -1, file));
}

void saveDisplay(int index, bool windowed) {
  if (previewMode) return;
  const std::wstring file = settingsPath();
  // Window is written only after Index was written and read back, so a file that cannot be written
  // is logged once, not twice.
  if (writeChecked(L"Display", L"Index", std::to_wstring(index), file))
    writeChecked(L"Display", L"Window", windowed ? L"1" : L"0", file);
}

bool saveLocale(const std::wstring& localeIn) {
  if (previewMode) return true;
  const std::wstring file = settingsPath();
  if (!ensureParentDir(file)) return false;
  const std::wstring locale = normalizeLocale(localeIn);
  if (!WritePrivateProfileStringW(L"Language", L"Locale", locale.c_str(), file.c_str())) return false;
  flushProfile(file);
  // Compares with the normalised name, the text that was written. uiLocale stays as it is until
  // the next loadSettings.
  return readText(L"Language", L"Locale", L"", 32, file) == locale;
}

bool saveMaxKBps(uint32_t kbps, LauncherSettings& settings) {
  if (previewMode) return true;
  const std::wstring file = settingsPath();
  if (!ensureParentDir(file)) return false;
  const std::wstring value = std::to_wstring(kbps);
  if (!WritePrivateProfileStringW(L"Server", L"MaxKBps", value.c_str(), file.c_str())) {
    logPrintf("cannot write MaxKBps to %s: %s", wideToUtf8(file).c_str(), errorText(GetLastError()).c_str());
    return false;
  }
  flushProfile(file);
  // The record follows the file, not the argument: a kbps above kMaxKBpsLimit reads back as 0, no
  // limit, and the function returns false. When the write itself fails, the record is left
  // untouched.
  settings.maxKBps = readKBps(file);
  settings.predownloadKBps = predownloadRate(readKBps(file, L"PredownloadKBps"), settings.maxKBps);
  return settings.maxKBps == kbps;
}

bool saveHdChoice(const int values[3]) {
  if (previewMode) return true;
  static const wchar_t* const keys[3] = {L"HD1", L"HD2", L"HD3"};
  const std::wstring file = settingsPath();
  bool ok = true;
  // A value other than 0 or 1 leaves its key alone: {1, -1, 0} writes HD1 and HD3 only. A failed
  // key does not stop the others, and one flush serves them all before the read-back.
  for (int i = 0; i < 3; ++i) {
    if (values[i] != 0 && values[i] != 1) continue;
    if (!WritePrivateProfileStringW(L"Res", keys[i], values[i] ? L"1" : L"0", file.c_str()))
      ok = false;
  }
  flushProfile(file);
  for (int i = 0; i < 3; ++i) {
    if (values[i] != 0 && values[i] != 1) continue;
    if (readInt(L"Res", keys[i], -1, file) != values[i]) ok = false;
  }
  return ok;
}

bool saveVoiceChoice(unsigned index, bool installed) {
  if (previewMode) return true;
  if (index > 1) return false;
  // The order must match voiceChoice in loadSettings: 0 is VoiceYue, 1 is VoiceEn.
  const wchar_t* key = index == 0 ? L"VoiceYue" : L"VoiceEn";
  const std::wstring file = settingsPath();
  if (!WritePrivateProfileStringW(L"Res", key, installed ? L"1" : L"0", file.c_str())) return false;
  flushProfile(file);
  return readInt(L"Res", key, -1, file) == (installed ? 1 : 0);
}
