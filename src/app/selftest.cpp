// The built-in checks of the INI handling on the real file system: "/selftest-language"
// and "/selftest-ini". Each case prints one PASS/FAIL line; the private folder they work in
// is removed afterwards. Main thread.
#include <set>
#include <string>
#include <vector>

#include "app/modes.h"
#include "base/files.h"
#include "base/handles.h"
#include "base/log.h"
#include "base/process.h"
#include "base/wintext.h"
#include "ini/graphics_ini.h"
#include "formats/ini_text.h"
#include "ini/language_keys.h"

namespace {

// Index=17, KeepSetting=77 and Keep=88 have nothing to do with the language; the tests read them
// back to show that writing the language keys leaves other keys alone.
const char kLauncherSeed[] = "[Server]\r\nHost=127.0.0.1\r\n[Display]\r\nIndex=17\r\n";
const char kGraphicsSeed[] = "[Graphics]\r\nKeepSetting=77\r\n[Other]\r\nKeep=88\r\n";

// The byte-exact merge: GBK comments, a base line end of LF against a CR LF local file, an
// unterminated last line, keys matched regardless of case, a new section, the mark dropped.
const char kExactShipped[] =
    "; \x80\xa1 head comment\n[Language]\nLocale=zh-CN\n\n[Graphics]\nGpuTier=1 \n; \xb0\xa1 gbk\n"
    "TextCodePage=936\nZed=9";
// "[language]" and "locale" differ in case from the shipped "[Language]" and "Locale" and must
// still match them; the NotShipped key is the mark that the merge drops.
const char kExactLocal[] =
    "[Launcher]\r\nNotShipped=1\r\n[language]\r\nlocale=zh-TW\r\n[Graphics]\r\nTextCodePage=936\r\n"
    "WindowW=1111\r\n[New]\r\nA=\xb0\xa1\r\n";
// Traced by line: zh-TW from the local file replaces zh-CN under the shipped spelling of section
// and key; the space after GpuTier=1 stays; Zed=9, unterminated in the shipped text, gains a line
// feed because WindowW=1111 follows it at the end of [Graphics]; [New] goes to the end of the
// file. The local lines' CR LF becomes LF, and [Launcher] with its NotShipped key is gone.
const char kExactMerged[] =
    "; \x80\xa1 head comment\n[Language]\nLocale=zh-TW\n\n[Graphics]\nGpuTier=1 \n; \xb0\xa1 gbk\n"
    "TextCodePage=936\nZed=9\nWindowW=1111\n[New]\nA=\xb0\xa1\n";

// Holds no comment or blank line, which lets the test demand that such lines in the merged file
// equal the shipped ones.
const char kRealLocal[] =
    "[Launcher]\r\nNotShipped=1\r\n[Language]\r\nLocale=zh-TW\r\n[Graphics]\r\nTextCodePage=936\r\n"
    "TextTraditional=1\r\nWindowWidth=1111\r\nDpiMigrated=1\r\nGfxApi=11\r\n[ZzNew]\r\nK=1\r\n";

// NotShipped=1 makes this a file that a placement would merge, and its zh-HK differs from the
// shipped zh-CN, so an unwanted write shows up in the byte comparison.
const char kFailureLocal[] =
    "[Launcher]\r\nNotShipped=1\r\n[Language]\r\nLocale=zh-HK\r\n[Graphics]\r\nWindowWidth=1280\r\n";
const char kFailureShipped[] = "[Language]\r\nLocale=zh-CN\r\n[Graphics]\r\nGfxApi=0\r\n";
// A UTF-16 file (its byte order mark and "[G]"), which the merge refuses.
const std::string kUtf16Ini("\xFF\xFE[\0G\0]\0\r\0\n\0", 12);

// Prints each verdict and remembers a failure: one false turns all() false for the rest of the
// run, while later cases still execute.
class Cases {
 public:
  explicit Cases(const char* prefix) : prefix_(prefix) {}
  bool check(const std::string& text, bool ok) {
    consolePrintf("%s %s: %s", prefix_, text.c_str(), ok ? "PASS" : "FAIL");
    all_ = all_ && ok;
    return ok;
  }
  bool all() const { return all_; }

 private:
  const char* prefix_;
  bool all_ = true;
};

std::wstring privateFolder(const wchar_t* prefix) {
  return baseDirPath(prefix + std::to_wstring(GetCurrentProcessId()));
}

// The folder holds only what the test put there; everything in it goes, then the folder.
void removePrivateFolder(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  UniqueFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &data));
  if (find) {
    do {
      // Directories, "." and ".." among them, are passed over; RemoveDirectoryW therefore succeeds
      // only if no subfolder was made.
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        const std::wstring path = folder + L"\\" + data.cFileName;
        // DeleteFileW refuses a read-only file, so the attributes are cleared first.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find.get(), &data));
  }
  // An open search handle would keep the folder from being removed.
  find.reset();
  RemoveDirectoryW(folder.c_str());
}

// Reads through the Windows INI functions rather than the program's own parser, as a second
// opinion. A missing file, section or key gives an empty string, and a value longer than 255
// characters is cut.
std::wstring profileText(const std::wstring& file, const wchar_t* section, const wchar_t* key) {
  wchar_t buffer[256] = {};
  GetPrivateProfileStringW(section, key, L"", buffer, 256, file.c_str());
  return buffer;
}

// Callers pass a fallback that differs from the value they expect, such as 2 for TextTraditional,
// which is 0 or 1, so a missing key cannot pass.
int profileInt(const std::wstring& file, const wchar_t* section, const wchar_t* key, int fallback) {
  return static_cast<int>(GetPrivateProfileIntW(section, key, fallback, file.c_str()));
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The result of the read is dropped, so callers that test for something being absent also check
// that the text is not empty; otherwise an empty text would pass.
std::string readOrEmpty(const std::wstring& path) {
  std::string text;
  readWholeFile(path, text, kGraphicsIniMaxBytes);
  return text;
}

bool hasValue(const std::string& text, const char* section, const char* key, const std::string& want) {
  std::string value;
  return findIniValue(text, section, key, value) && value == want;
}

// The lines of one kind, without their line ends (an unterminated last line may gain one).
std::vector<std::string> linesOfKind(const std::string& text, IniLineKind kind) {
  std::vector<std::string> out;
  // The whole line is classified and its ending cut afterwards: "Zed=9" with CR LF is 7
  // characters, 5 of them kept.
  for (const std::string& line : splitLines(text))
    if (classifyIniLine(line).kind == kind) out.push_back(line.substr(0, line.size() - lineEnding(line).size()));
  return out;
}

bool sameKey(const LocalEntry& a, const LocalEntry& b) {
  return asciiLower(a.section) == asciiLower(b.section) && asciiLower(a.key) == asciiLower(b.key);
}

// The merge is computed twice: in memory by mergeIniText, and on disk by placeShippedGraphicsIni
// from a download beside the target. Equal bytes show that the file step changes nothing; the
// checks after that judge the merge itself, by line kinds, headers and values, without relying on
// the expected text.
void runRealFileCases(Cases& cases, const std::wstring& dir, const std::string& shipped) {
  const std::wstring target = dir + L"\\d.ini";
  const std::wstring download = target + kDownloadTempSuffix;
  const std::string local = kRealLocal;
  std::string expected, mergeError;
  const bool mergeable = mergeIniText(shipped, local, expected, mergeError);
  if (!mergeable) consolePrintf("ini selftest real file: the shipped file cannot be merged (%s)", mergeError.c_str());

  std::string error;
  GraphicsIniResult result = GraphicsIniResult::Failed;
  if (writeFileAtomic(target, local) && writeFileAtomic(download, shipped))
    result = placeShippedGraphicsIni(download, target, error);
  const std::string merged = readOrEmpty(target);

  cases.check("real file: merged and replaced",
              mergeable && result == GraphicsIniResult::Placed && merged == expected);
  cases.check("real file: the mark is gone", !merged.empty() && !hasNotShippedMark(merged));
  cases.check("real file: no temp files left", !exists(target + L".kvmerge") && !exists(download));
  cases.check("real file: the comment / blank lines of the shipped file are the same bytes, same order",
              !merged.empty() && linesOfKind(merged, IniLineKind::Other) == linesOfKind(shipped, IniLineKind::Other));
  // Only the leading headers are compared, because sections known to the local file alone come
  // after them; the size test keeps the end of that range inside the vector.
  const std::vector<std::string> shippedHeaders = linesOfKind(shipped, IniLineKind::Section);
  const std::vector<std::string> mergedHeaders = linesOfKind(merged, IniLineKind::Section);
  cases.check("real file: the section headers of the shipped file are the same",
              mergedHeaders.size() >= shippedHeaders.size() &&
                  std::vector<std::string>(mergedHeaders.begin(),
                                           mergedHeaders.begin() + shippedHeaders.size()) == shippedHeaders);

  const std::vector<LocalEntry> shippedKeys = collectLocalEntries(shipped);
  const std::vector<LocalEntry> localKeys = collectLocalEntries(local);
  unsigned notLocal = 0;
  bool valuesRight = !merged.empty();
  // For each shipped key the wanted value is the local one if section and key match apart from
  // ASCII case, else the shipped one. With several local matches the last decides.
  for (const LocalEntry& s : shippedKeys) {
    const LocalEntry* override = nullptr;
    for (const LocalEntry& l : localKeys)
      if (sameKey(s, l)) override = &l;
    if (!override) ++notLocal;
    std::string want;
    if (override)
      want = override->value;
    else
      findIniValue(shipped, s.section, s.key, want);
    valuesRight = valuesRight && hasValue(merged, s.section.c_str(), s.key.c_str(), want);
  }
  // Covers the local keys the shipped file lacks. collectLocalEntries has to leave NotShipped out,
  // or this loop would demand the mark that an earlier check wants gone.
  for (const LocalEntry& l : localKeys)
    valuesRight = valuesRight && hasValue(merged, l.section.c_str(), l.key.c_str(), l.value);
  consolePrintf("ini selftest real file: %u keys in the shipped file, %u of them not in the local file",
                static_cast<unsigned>(shippedKeys.size()), notLocal);
  cases.check("real file: the shipped keys keep their values, the local keys win", valuesRight);

  cases.check("real file: the system's reading agrees (Locale, GfxApi, no mark)",
              !merged.empty() && profileText(target, L"Language", L"Locale") == L"zh-TW" &&
                  profileInt(target, L"Graphics", L"GfxApi", -1) == 11 &&
                  profileText(target, L"Launcher", L"NotShipped").empty());
}

// Exclusive shares nothing, so the target cannot even be opened for reading elsewhere;
// NoDeleteSharing lets others read and write it but not delete or rename over it, so reading works
// and replacing fails.
enum class Hold { None, Exclusive, NoDeleteSharing };

// A marked local file that must come out of a failed placement byte for byte the same.
bool failedPlacementLeavesLocal(const std::wstring& dir, const std::string* shipped, Hold hold) {
  const std::wstring target = dir + L"\\e.ini";
  const std::wstring download = target + kDownloadTempSuffix;
  // The target and download names are reused by each case, so a download left by an earlier one
  // must not stand in for a missing one.
  DeleteFileW(download.c_str());
  if (!writeFileAtomic(target, std::string(kFailureLocal))) return false;
  if (shipped && !writeFileAtomic(download, *shipped)) return false;
  UniqueHandle holder;
  if (hold != Hold::None) {
    const DWORD share = hold == Hold::Exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
    holder = openFile(target.c_str(), GENERIC_READ, share, OPEN_EXISTING);
    if (!holder) return false;
  }
  std::string error;
  const GraphicsIniResult result = placeShippedGraphicsIni(download, target, error);
  // Closed before the comparison: under an exclusive hold the target could not be read back.
  holder.reset();
  return result == GraphicsIniResult::LeftAlone && fileHasBytes(target, kFailureLocal) &&
         !exists(target + L".kvmerge") && !exists(download);
}

}  // namespace

int runLanguageSelfTest() {
  attachConsole();
  const std::wstring dir = privateFolder(L".language-selftest-");
  if (!CreateDirectoryW(dir.c_str(), nullptr)) return 1;
  const std::wstring launcher = dir + L"\\launcher.ini";
  const std::wstring graphics = dir + L"\\graphics.ini";
  bool all = writeFileAtomic(launcher, std::string(kLauncherSeed)) &&
             writeFileAtomic(graphics, std::string(kGraphicsSeed));

  // Each round writes over the files of the round before, so the later locales also check that old
  // values are replaced. The first failure ends both loops.
  for (const wchar_t* locale : {L"zh-CN", L"zh-TW", L"zh-HK", L"en"}) {
    if (!all) break;
    // zh-HK is expected to write 0 here, like zh-CN and en.
    const int traditional = std::wstring(locale) == L"zh-TW" ? 1 : 0;
    bool ok = writeLanguageKeys(launcher, locale, false) && writeLanguageKeys(graphics, locale, true);
    ok = ok && profileText(launcher, L"Language", L"Locale") == locale &&
         profileText(graphics, L"Language", L"Locale") == locale &&
         profileInt(graphics, L"Graphics", L"TextCodePage", 0) == 936 &&
         profileInt(graphics, L"Graphics", L"TextTraditional", 2) == traditional &&
         profileInt(graphics, L"Graphics", L"KeepSetting", 0) == 77 &&
         profileInt(graphics, L"Other", L"Keep", 0) == 88 &&
         profileInt(launcher, L"Display", L"Index", 0) == 17;
    consolePrintf("language selftest %s: %s", wideToUtf8(locale).c_str(), ok ? "PASS" : "FAIL");
    all = ok;
  }
  for (const wchar_t* spelling : {L"en", L"en-US", L"EN"}) {
    if (!all) break;
    const bool ok = normalizeLocale(spelling) == L"en" && writeLanguageKeys(launcher, spelling, false) &&
                    profileText(launcher, L"Language", L"Locale") == L"en";
    consolePrintf("locale %s -> en: %s", wideToUtf8(spelling).c_str(), ok ? "PASS" : "FAIL");
    all = ok;
  }
  // An unknown locale falls back to zh-CN; this check prints no line and shows only in the final
  // verdict.
  all = all && normalizeLocale(L"invalid") == L"zh-CN";

  DeleteFileW(launcher.c_str());
  DeleteFileW(graphics.c_str());
  removePrivateFolder(dir);
  consolePrintf("language selftest: %s", all ? "PASS" : "FAIL");
  return all ? 0 : 1;
}

namespace {

// The graphics INI made or kept with the language's keys, and the merge on bytes.
void runMarkAndMergeCases(Cases& cases, const std::wstring& dir) {
  // The file does not exist yet, so ensureGraphicsIniMarked has to create it; b.ini below is
  // written first and must come out unmarked.
  const std::wstring a = dir + L"\\a.ini";
  const bool aWritten = ensureGraphicsIniMarked(a, L"zh-TW");
  const std::string aText = readOrEmpty(a);
  cases.check("missing file: created with the mark", aWritten && hasNotShippedMark(aText));
  cases.check("missing file: the three keys of the language are in",
              profileText(a, L"Language", L"Locale") == L"zh-TW" &&
                  profileInt(a, L"Graphics", L"TextCodePage", 0) == 936 &&
                  profileInt(a, L"Graphics", L"TextTraditional", 2) == 1);

  const std::wstring b = dir + L"\\b.ini";
  const bool bWritten =
      writeFileAtomic(b, std::string(kGraphicsSeed)) && ensureGraphicsIniMarked(b, L"zh-HK");
  cases.check("existing file: no mark", bWritten && !readOrEmpty(b).empty() && !hasNotShippedMark(readOrEmpty(b)));
  cases.check("existing file: its keys stay, the language is in",
              profileInt(b, L"Graphics", L"KeepSetting", 0) == 77 && profileInt(b, L"Other", L"Keep", 0) == 88 &&
                  profileText(b, L"Language", L"Locale") == L"zh-HK");

  std::string merged, error;
  const bool exact = mergeIniText(kExactShipped, kExactLocal, merged, error);
  cases.check("merge on bytes: exactly the expected bytes (GBK comments, base line end, new key / section)",
              exact && merged == kExactMerged);
  // The refusal has to name UTF-16, so a failure for some other reason does not pass.
  const bool refused = !mergeIniText(kUtf16Ini, kExactLocal, merged, error);
  cases.check("merge: a UTF-16 file is refused", refused && error.find("UTF-16") != std::string::npos);
}

// Placing a downloaded file: a failure leaves the player's file as it was; without the
// mark the player's file stays; with no file there the download is put in place.
void runPlacementCases(Cases& cases, const std::wstring& dir) {
  const std::string failureShipped = kFailureShipped;
  const std::string utf16 = kUtf16Ini;
  // Each of the four cases breaks one thing: no download, a target nobody else can open, a target
  // that cannot be replaced, a shipped text the merge refuses.
  cases.check("failure: the downloaded file is not there -> local file untouched",
              failedPlacementLeavesLocal(dir, nullptr, Hold::None));
  cases.check("failure: the target is held exclusively -> local file untouched",
              failedPlacementLeavesLocal(dir, &failureShipped, Hold::Exclusive));
  cases.check("failure: the target cannot be replaced (held without delete sharing) -> local file "
              "untouched, no temp file",
              failedPlacementLeavesLocal(dir, &failureShipped, Hold::NoDeleteSharing));
  cases.check("failure: a shipped file that cannot be merged -> local file untouched",
              failedPlacementLeavesLocal(dir, &utf16, Hold::None));

  std::string error;
  const std::wstring f = dir + L"\\f.ini";
  const std::wstring fDownload = f + kDownloadTempSuffix;
  // Without the NotShipped key the file counts as the player's own, and the placement reports Kept
  // instead of merging.
  const std::string local = "[Language]\r\nLocale=zh-HK\r\n";
  bool ok = writeFileAtomic(f, local) && writeFileAtomic(fDownload, failureShipped);
  ok = ok && placeShippedGraphicsIni(fDownload, f, error) == GraphicsIniResult::Kept;
  cases.check("no mark: the local file is kept byte for byte, the download is dropped (as before)",
              ok && fileHasBytes(f, local) && !exists(fDownload));

  const std::wstring g = dir + L"\\g.ini";
  const std::wstring gDownload = g + kDownloadTempSuffix;
  ok = writeFileAtomic(gDownload, failureShipped);
  ok = ok && placeShippedGraphicsIni(gDownload, g, error) == GraphicsIniResult::Placed;
  cases.check("missing target: the shipped file is put there as before",
              ok && fileHasBytes(g, failureShipped) && !exists(gDownload));
}

}  // namespace

int runIniSelfTest(const std::wstring& shippedIniPath) {
  attachConsole();
  const std::wstring dir = privateFolder(L".ini-selftest-");
  if (!CreateDirectoryW(dir.c_str(), nullptr)) return 1;
  Cases cases("ini selftest");

  std::string realShipped;
  const bool haveReal = !shippedIniPath.empty() &&
                        readWholeFile(shippedIniPath, realShipped, kGraphicsIniMaxBytes) &&
                        !realShipped.empty();
  if (shippedIniPath.empty()) {
    consolePrintf("ini selftest shipped file: NOT given (the real-file cases are skipped)");
  } else {
    consolePrintf("ini selftest shipped file: %s", wideToUtf8(shippedIniPath).c_str());
    // Asked for and not there: a skipped check must not pass as a passed one.
    if (!haveReal) cases.check("real file: the given file can be read and is not empty", false);
  }
  // These cases need no shipped file, so they run whether or not one was given; a failed case does
  // not stop the next ones.
  runMarkAndMergeCases(cases, dir);
  if (haveReal) runRealFileCases(cases, dir, realShipped);
  runPlacementCases(cases, dir);

  removePrivateFolder(dir);
  consolePrintf("ini selftest: %s", cases.all() ? "PASS" : "FAIL");
  return cases.all() ? 0 : 1;
}
