// The launcher's own settings, KVLauncher.ini in the game folder, read and written through
// the system's profile functions. Loaded on the main thread; the writers run on the main
// thread (saveHdChoice also on the update worker) and rely on the system's serialisation.
#pragma once
#include <string>

struct LauncherSettings {
  std::wstring locale = L"zh-CN";
  std::wstring host;
  int port = 14700;
  int displayIndex = 2;
  int windowed = 1;
  bool preview = false;
  bool localTest = false;
  bool autoUpdateLauncher = true;
  bool predownloadWhilePlaying = true;  // [Launcher] PredownloadWhilePlaying: 0 pauses it while the game runs
  std::wstring announcementsPath;
  std::wstring announcementMoreUrl;
  bool webNews = true;
  std::wstring webNewsUrl;
  int webNewsLimit = 4;
  bool keepAlive = true;
  int segments = 8;
  // [Server] MaxKBps: every transfer together at most this many kilobytes (1000 bytes) a
  // second; 0 for no limit.
  uint32_t maxKBps = 0;
  // [Server] PredownloadKBps as used: the most the pre-download of an upcoming release may
  // move (never 0, never above maxKBps when that is set); see predownloadRate.
  uint32_t predownloadKBps = 2000;
  std::wstring dlHost;
  int dlPort = 80;
  std::wstring dlHost2;
  // [Server] Mirrors as written (update/transfer/mirror_set.h reads it); empty in preview mode.
  std::wstring mirrors;
  int hdChoice[3] = {-1, -1, -1};
  bool resourceChoiceChanged = false;
  int voiceChoice[2] = {-1, -1};
};

// The game shield's local relay address (a build setting): the default patch server.
extern const wchar_t* const shieldLocalAddressW;
extern const char* const shieldLocalAddress;

// With PredownloadKBps missing or 0, the pre-download takes half of MaxKBps, or this much
// without a limit: a share that leaves room for play on a common line.
constexpr uint32_t kDefaultPredownloadKBps = 2000;
// The pre-download's rate from the key's value (0: missing) and MaxKBps.
uint32_t predownloadRate(uint32_t configured, uint32_t maxKBps);

std::wstring settingsPath();  // baseDir\KVLauncher.ini
// An integer key of KVLauncher.ini read as the profile functions read one (the default when
// missing, 0 when not numeric), but never wrapped past 32 bits.
int readSettingInt(const wchar_t* section, const wchar_t* key, int fallback);
// Fills every field; may write [Server] Host back, sets uiLocale. Starting the game shield
// for its address is the caller's (startShieldFor in app/).
void loadSettings(LauncherSettings& out);
void saveDisplay(int index, bool windowed);
bool saveLocale(const std::wstring& locale);
// The speed limit the player chose (0: none) as [Server] MaxKBps; the record's maxKBps and
// predownloadKBps follow what the file then holds.
bool saveMaxKBps(uint32_t kbps, LauncherSettings& settings);
bool saveHdChoice(const int values[3]);
bool saveVoiceChoice(unsigned index, bool installed);

// Four dotted decimal numbers up to 255, nothing after; not private, loopback, link-local,
// shared (100.64/10), "this network" or multicast and above.
bool isPublicIPv4(const std::wstring& text);
