/*
 * Runs the launcher's settings loader and writers against a real KVLauncher.ini in a temporary
 * directory and compares the results with literal expectations. The load tests write a file, point
 * the global base directory at it, call loadSettings and inspect the filled LauncherSettings. The
 * write tests go the other way and read single keys back through the Windows profile API, so they
 * see what reached the disk. Base directory, previewMode and uiLocale are shared by the whole
 * process, so previewMode is put back to false straight after each use.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>

#include "base/process.h"
#include "base/settings.h"
#include "base/wintext.h"
#include "kv_config.h"
#include "launch/shield.h"
#include "support/log_watch.h"
#include "support/test_support.h"

namespace {

// One row of the load table. The check is a std::function and not a plain function pointer because
// the first row's lambda captures a local.
struct SettingsCase {
  const char* name;
  const char* ini;  // KVLauncher.ini text; nullptr for no file
  bool preview;
  std::function<void(const LauncherSettings&)> check;
};

std::wstring readIni(const std::wstring& file, const wchar_t* section, const wchar_t* key) {
  wchar_t buffer[256] = {};
  GetPrivateProfileStringW(section, key, L"<none>", buffer, 256, file.c_str());
  return buffer;
}

}  // namespace

TEST(Settings, LoadTable) {
  // The first row's lambda holds this by reference, so it has to outlive the loop that runs the
  // checks.
  const std::wstring shield = shieldLocalAddressW;
  const SettingsCase cases[] = {
      {"no file: defaults", nullptr, false,
       [&](const LauncherSettings& s) {
         EXPECT_EQ(s.locale, L"zh-CN");
         EXPECT_EQ(s.host, shield);
         EXPECT_EQ(s.port, 14700);
         EXPECT_EQ(s.displayIndex, 2);
         EXPECT_EQ(s.windowed, 1);
         EXPECT_FALSE(s.localTest);
         EXPECT_TRUE(s.autoUpdateLauncher);
         EXPECT_TRUE(s.keepAlive);
         EXPECT_EQ(s.segments, 8);
         EXPECT_EQ(s.maxKBps, 0u);
         // Compared with the build's own constants, so a build with other default servers still
         // passes.
         EXPECT_EQ(s.dlHost, utf8ToWide(KV_DEFAULT_DLHOST));
         EXPECT_EQ(s.dlPort, 80);
         EXPECT_EQ(s.dlHost2, utf8ToWide(KV_DEFAULT_DLHOST2));
         EXPECT_EQ(s.mirrors, L"");
         EXPECT_EQ(s.announcementsPath, baseDir + L"\\launcher-news.txt");
         EXPECT_TRUE(s.webNews);
         EXPECT_EQ(s.webNewsUrl, L"https://" + utf8ToWide(KV_WEBNEWS_HOST) + L"/api/v1/launcher");
         EXPECT_EQ(s.webNewsLimit, 4);
         for (int v : s.hdChoice) EXPECT_EQ(v, -1);
         for (int v : s.voiceChoice) EXPECT_EQ(v, -1);
       }},
      {"private address trimmed", "[Server]\r\nHost=  192.168.1.20  \r\n", false,
       [](const LauncherSettings& s) { EXPECT_EQ(s.host, L"192.168.1.20"); }},
      {"host name and dotted-plus-letter stay", "[Server]\r\nHost=8.8.8.8x\r\n", false,
       [](const LauncherSettings& s) { EXPECT_EQ(s.host, L"8.8.8.8x"); }},
      {"ranges", "[Server]\r\nPort=65536\r\nSegments=0\r\nDlPort=0\r\n[Launcher]\r\nWebNewsLimit=11\r\n", false,
       [](const LauncherSettings& s) {
         // Two rules for numbers out of range: Port, DlPort and WebNewsLimit fall back to their
         // defaults, while Segments moves to the nearest bound, so 0 becomes 1 and not the default
         // 8.
         EXPECT_EQ(s.port, 14700);
         EXPECT_EQ(s.segments, 1);
         EXPECT_EQ(s.dlPort, 80);
         EXPECT_EQ(s.webNewsLimit, 4);
       }},
      {"segments above 24, garbled numbers", "[Server]\r\nSegments=99\r\nPort=abc\r\n[Launcher]\r\nWebNewsLimit=x\r\n", false,
       [](const LauncherSettings& s) {
         // Segments is clamped from above as well, 99 to 24, whereas text that is no number gives
         // Port and WebNewsLimit their defaults.
         EXPECT_EQ(s.segments, 24);
         EXPECT_EQ(s.port, 14700);
         EXPECT_EQ(s.webNewsLimit, 4);
       }},
      {"transfer limit", "[Server]\r\nMaxKBps=2500\r\n", false,
       [](const LauncherSettings& s) { EXPECT_EQ(s.maxKBps, 2500u); }},
      {"transfer limit negative: none", "[Server]\r\nMaxKBps=-5\r\n", false,
       [](const LauncherSettings& s) { EXPECT_EQ(s.maxKBps, 0u); }},
      {"transfer limit garbled: none", "[Server]\r\nMaxKBps=fast\r\n", false,
       [](const LauncherSettings& s) { EXPECT_EQ(s.maxKBps, 0u); }},
      {"transfer limit at the top of its range", "[Server]\r\nMaxKBps=1000000000\r\n", false,
       [](const LauncherSettings& s) { EXPECT_EQ(s.maxKBps, 1000000000u); }},
      // 2^32 + 1 and 2^32 + 100 once wrapped to 1 and 100 KB/s; 2^31 and 2^40 to none.
      {"transfer limit past its range: none", "[Server]\r\nMaxKBps=4294967297\r\n", false,
       [](const LauncherSettings& s) { EXPECT_EQ(s.maxKBps, 0u); }},
      {"transfer limit past 32 bits: none", "[Server]\r\nMaxKBps=4294967396\r\n", false,
       [](const LauncherSettings& s) { EXPECT_EQ(s.maxKBps, 0u); }},
      {"pre-download: 2000 KB/s without a limit", "", false,
       [](const LauncherSettings& s) { EXPECT_EQ(s.predownloadKBps, 2000u); }},
      {"pre-download: half of the limit", "[Server]\r\nMaxKBps=3001\r\n", false,
       [](const LauncherSettings& s) { EXPECT_EQ(s.predownloadKBps, 1501u); }},
      {"pre-download: as set", "[Server]\r\nMaxKBps=3000\r\nPredownloadKBps=700\r\n", false,
       [](const LauncherSettings& s) { EXPECT_EQ(s.predownloadKBps, 700u); }},
      {"pre-download: never above the limit", "[Server]\r\nMaxKBps=300\r\nPredownloadKBps=700\r\n", false,
       [](const LauncherSettings& s) { EXPECT_EQ(s.predownloadKBps, 300u); }},
      {"pre-download: garbled means the default", "[Server]\r\nPredownloadKBps=fast\r\n", false,
       [](const LauncherSettings& s) { EXPECT_EQ(s.predownloadKBps, 2000u); }},
      {"numbers past 32 bits never wrap",
       "[Server]\r\nPort=4294967377\r\nSegments=4294967298\r\nDlPort=-4294967215\r\nKeepAlive=4294967296\r\n"
       "[Launcher]\r\nWebNewsLimit=4294967299\r\nLocalTest=4294967296\r\nWebNews=-4294967296\r\n"
       "[Display]\r\nIndex=4294967313\r\nWindow=4294967296\r\n[Res]\r\nHD1=4294967297\r\nVoiceYue=4294967296\r\n",
       false,
       [](const LauncherSettings& s) {
         // The values in this row are chosen so that their low 32 bits look valid. Port is 2^32 +
         // 81, which cut to 32 bits would be accepted as 81.
         EXPECT_EQ(s.port, 14700);  // not 81
         EXPECT_EQ(s.segments, 24);  // not 2
         // The file has -2^32 + 81, so a cut to 32 bits would give port 81; read whole it is
         // negative and the default 80 stands.
         EXPECT_EQ(s.dlPort, 80);
         EXPECT_TRUE(s.keepAlive);
         EXPECT_EQ(s.webNewsLimit, 4);
         // 2^32 is not zero, so the flag counts as set; its low 32 bits are all zero and would
         // have read as off. KeepAlive and WebNews guard the same point.
         EXPECT_TRUE(s.localTest);
         EXPECT_TRUE(s.webNews);
         // Index has no fallback for large values: 2^32 + 17 stops at the largest 32-bit number.
         EXPECT_EQ(s.displayIndex, INT32_MAX);  // not 17
         EXPECT_EQ(s.windowed, 1);
         // 2^32 + 1 would wrap to 1, a valid choice; read whole it is neither 0 nor 1, so it
         // counts as no choice made. VoiceYue does the same with 0.
         EXPECT_EQ(s.hdChoice[0], -1);
         EXPECT_EQ(s.voiceChoice[0], -1);
       }},
      {"garbled segments read as 0, then 1", "[Server]\r\nSegments=many\r\n", false,
       [](const LauncherSettings& s) { EXPECT_EQ(s.segments, 1); }},
      {"DlHost '-' disables both", "[Server]\r\nDlHost=-\r\nDlHost2=dl2.example\r\n", false,
       [](const LauncherSettings& s) {
         EXPECT_EQ(s.dlHost, L"");
         // The second server depends on the first: DlHost2 names a valid host here and is still
         // dropped once DlHost is switched off.
         EXPECT_EQ(s.dlHost2, L"");
       }},
      {"DlHost with underscore is dropped", "[Server]\r\nDlHost=dl_1.example\r\n", false,
       [](const LauncherSettings& s) { EXPECT_EQ(s.dlHost, L""); }},
      {"DlHost2 equal to DlHost is dropped", "[Server]\r\nDlHost= 10.1.2.3 \r\nDlHost2=10.1.2.3\r\n", false,
       [](const LauncherSettings& s) {
         // The two names are compared after trimming, so the spaces around the first do not hide
         // that they are equal.
         EXPECT_EQ(s.dlHost, L"10.1.2.3");
         EXPECT_EQ(s.dlHost2, L"");
       }},
      {"both download servers", "[Server]\r\nDlHost=10.1.2.3\r\nDlPort=8080\r\nDlHost2=dl2.example-net\r\n", false,
       [](const LauncherSettings& s) {
         EXPECT_EQ(s.dlHost, L"10.1.2.3");
         EXPECT_EQ(s.dlPort, 8080);
         EXPECT_EQ(s.dlHost2, L"dl2.example-net");
       }},
      {"choices", "[Res]\r\nHD1=1\r\nHD2=2\r\nHD3=0\r\nVoiceYue=1\r\nVoiceEn=-5\r\n[Display]\r\nIndex=17\r\nWindow=7\r\n", false,
       [](const LauncherSettings& s) {
         // Array slots follow the key order: HD1 to HD3 are slots 0 to 2, VoiceYue is 0 and
         // VoiceEn is 1. Only 0 and 1 are kept as choices; 2 and -5 both become -1.
         EXPECT_EQ(s.hdChoice[0], 1);
         EXPECT_EQ(s.hdChoice[1], -1);
         EXPECT_EQ(s.hdChoice[2], 0);
         EXPECT_EQ(s.voiceChoice[0], 1);
         EXPECT_EQ(s.voiceChoice[1], -1);
         EXPECT_EQ(s.displayIndex, 17);
         EXPECT_EQ(s.windowed, 1);
       }},
      {"locales", "[Language]\r\nLocale=en-us\r\n", false,
       [](const LauncherSettings& s) {
         EXPECT_EQ(s.locale, L"en");
         // Loading also sets the global uiLocale, not just the field in the struct.
         EXPECT_EQ(uiLocale, L"en");
       }},
      {"unknown locale", "[Language]\r\nLocale=fr\r\n", false,
       [](const LauncherSettings& s) { EXPECT_EQ(s.locale, L"zh-CN"); }},
      {"launcher flags and paths",
       "[Launcher]\r\nLocalTest=1\r\nAutoUpdateLauncher=0\r\nWebNews=0\r\nAnnouncementsPath=news/a.txt\r\n"
       "AnnouncementMoreUrl=https://x/more\r\nWebNewsUrl=https://n.example/api\r\n[Server]\r\nKeepAlive=0\r\n",
       false,
       [](const LauncherSettings& s) {
         EXPECT_TRUE(s.localTest);
         EXPECT_FALSE(s.autoUpdateLauncher);
         EXPECT_FALSE(s.webNews);
         EXPECT_FALSE(s.keepAlive);
         // A relative path is joined to the base directory and its forward slashes become
         // backslashes.
         EXPECT_EQ(s.announcementsPath, baseDir + L"\\news\\a.txt");
         EXPECT_EQ(s.announcementMoreUrl, L"https://x/more");
         EXPECT_EQ(s.webNewsUrl, L"https://n.example/api");
       }},
      {"preview: public host kept, no download servers",
       "[Server]\r\nHost=8.8.8.8\r\nDlHost=10.1.2.3\r\nMirrors=cdn.example\r\n", true,
       [](const LauncherSettings& s) {
         EXPECT_TRUE(s.preview);
         // Outside preview mode a public address like this one is replaced, as
         // PublicHostIsReplacedAndWrittenBack shows.
         EXPECT_EQ(s.host, L"8.8.8.8");
         EXPECT_EQ(s.dlHost, L"");
         EXPECT_EQ(s.dlHost2, L"");
         EXPECT_EQ(s.mirrors, L"");
       }},
      {"mirrors as written, trimmed", "[Server]\r\nMirrors=  a.example:81, b.example  \r\n", false,
       [](const LauncherSettings& s) { EXPECT_EQ(s.mirrors, L"a.example:81, b.example"); }},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each row keeps one row's file from being read by the next. It is
    // declared before the base directory guard, so the guard is destroyed first.
    TempDir dir;
    ScopedBaseDir base(dir.path());
    if (c.ini) {
      ASSERT_TRUE(writeBytes(dir.file(L"KVLauncher.ini"), c.ini));
    }
    // The loader takes the mode from this global, so it is set before the call and cleared before
    // the check, which can then fail without leaving preview mode on.
    previewMode = c.preview;
    LauncherSettings s;
    loadSettings(s);
    previewMode = false;
    // Runs while the base directory guard is alive, because some checks build their expected paths
    // from baseDir.
    c.check(s);
    if (!c.ini) {
      EXPECT_FALSE(fileExists(dir.file(L"KVLauncher.ini")));  // never created by the loader
    }
  }
}

TEST(Settings, PublicHostIsReplacedAndWrittenBack) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  ASSERT_TRUE(writeBytes(dir.file(L"KVLauncher.ini"), "[Server]\r\nHost=8.8.4.4\r\nPort=15000\r\n"));
  LauncherSettings s;
  loadSettings(s);
  EXPECT_EQ(s.host, std::wstring(shieldLocalAddressW));
  // Only the host is replaced; the other key of the same section keeps its value.
  EXPECT_EQ(s.port, 15000);
  EXPECT_EQ(readIni(dir.file(L"KVLauncher.ini"), L"Server", L"Host"), std::wstring(shieldLocalAddressW));
}

// A settings file another program holds open without sharing writes: the write-backs say
// so instead of passing in silence.
TEST(Settings, WriteFailuresAreLogged) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  const std::wstring ini = dir.file(L"KVLauncher.ini");
  ASSERT_TRUE(writeBytes(ini, "[Server]\r\nHost=8.8.4.4\r\n[Display]\r\nIndex=3\r\n"));
  // Sharing reads but not writes lets loadSettings read the file while its write-back fails with
  // error 32, a sharing violation.
  const HANDLE held = CreateFileW(ini.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  LogWatch log;
  LauncherSettings s;
  loadSettings(s);
  // Adds one line only, for Index, although a window flag is passed too; the other two lines come
  // from the load.
  saveDisplay(5, true);
  // Closed before the directory goes away, since Windows does not delete a file that is held open
  // without delete sharing.
  CloseHandle(held);
  EXPECT_EQ(s.host, std::wstring(shieldLocalAddressW));  // used all the same
  const std::vector<std::string> lines = log.messages();
  // An ASSERT, because the lines below index into the vector and would read past its end if there
  // were fewer.
  ASSERT_EQ(lines.size(), 3u);
  const std::string host = wideToUtf8(shieldLocalAddressW);
  // rfind with position 0 tests for a prefix. The text after the error number is left out of the
  // comparison because Windows words it in the system's language.
  EXPECT_EQ(lines[0].rfind("KVLauncher.ini [Server] Host: cannot write " + host + ": 32 ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "KVLauncher.ini Host: a public address -> the game shield's local address (p791)");
  EXPECT_EQ(lines[2].rfind("KVLauncher.ini [Display] Index: cannot write 5: 32 ", 0), 0u) << lines[2];
  EXPECT_EQ(readIni(ini, L"Display", L"Index"), L"3");
}

TEST(Settings, PublicIPv4Rule) {
  struct Case { const wchar_t* text; bool isPublic; };
  // Most rows sit at the edges of a reserved range: 172.15 and 172.32 are public while 172.16 to
  // 172.31 are not, and likewise 100.64 to 100.127. Text that is not exactly four numbers up to
  // 255 is never public, so host names pass through unchanged.
  const Case cases[] = {
      {L"8.8.8.8", true},          {L"1.2.3.4", true},         {L"223.255.255.255", true},
      {L"172.15.0.1", true},       {L"172.32.0.1", true},      {L"100.63.0.1", true},
      {L"100.128.0.1", true},      {L"169.253.1.1", true},     {L"192.167.1.1", true},
      {L"0.1.2.3", false},         {L"10.0.0.1", false},       {L"127.0.0.2", false},
      {L"224.0.0.1", false},       {L"255.255.255.255", false}, {L"172.16.0.1", false},
      {L"172.31.255.255", false},  {L"192.168.0.1", false},    {L"169.254.3.4", false},
      {L"100.64.0.1", false},      {L"100.127.255.255", false}, {L"8.8.8.8x", false},
      {L"8.8.8.8 ", false},        {L"8.8.8", false},          {L"8.8.8.8.8", false},
      {L"8.8.8.256", false},       {L"8..8.8", false},         {L"example.com", false},
      {L"", false},                {L"1.2.3.4/24", false},     {L"-1.2.3.4", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isPublicIPv4(c.text), c.isPublic) << wideToUtf8(c.text);
}

TEST(Settings, Writers) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  const std::wstring ini = dir.file(L"KVLauncher.ini");
  ASSERT_TRUE(writeBytes(ini, "[Display]\r\nIndex=17\r\n[Res]\r\nHD2=1\r\n"));

  // -1 means no choice, and the writer skips that key: HD2 keeps the 1 from the file.
  const int hd[3] = {1, -1, 0};
  EXPECT_TRUE(saveHdChoice(hd));
  EXPECT_EQ(readIni(ini, L"Res", L"HD1"), L"1");
  EXPECT_EQ(readIni(ini, L"Res", L"HD2"), L"1");  // untouched
  EXPECT_EQ(readIni(ini, L"Res", L"HD3"), L"0");

  EXPECT_TRUE(saveVoiceChoice(1, true));
  EXPECT_EQ(readIni(ini, L"Res", L"VoiceEn"), L"1");
  EXPECT_TRUE(saveVoiceChoice(0, false));
  EXPECT_EQ(readIni(ini, L"Res", L"VoiceYue"), L"0");
  // Voices are numbered 0 and 1, so 2 has no key to write and the call reports failure.
  EXPECT_FALSE(saveVoiceChoice(2, true));

  saveDisplay(5, false);
  EXPECT_EQ(readIni(ini, L"Display", L"Index"), L"5");
  EXPECT_EQ(readIni(ini, L"Display", L"Window"), L"0");

  EXPECT_TRUE(saveLocale(L"EN"));
  EXPECT_EQ(readIni(ini, L"Language", L"Locale"), L"en");
  // Saving a locale must not add a code page entry to the file.
  EXPECT_EQ(readIni(ini, L"Graphics", L"TextCodePage"), L"<none>");

  // Preview mode writes nothing and reports success.
  previewMode = true;
  // Differs from the stored values, as do the calls below, so a write that did happen would show
  // in the reads at the end.
  const int other[3] = {0, 0, 0};
  EXPECT_TRUE(saveHdChoice(other));
  EXPECT_TRUE(saveVoiceChoice(1, false));
  EXPECT_TRUE(saveLocale(L"zh-TW"));
  saveDisplay(9, true);
  previewMode = false;
  EXPECT_EQ(readIni(ini, L"Res", L"HD1"), L"1");
  EXPECT_EQ(readIni(ini, L"Res", L"VoiceEn"), L"1");
  EXPECT_EQ(readIni(ini, L"Language", L"Locale"), L"en");
  EXPECT_EQ(readIni(ini, L"Display", L"Index"), L"5");
}
