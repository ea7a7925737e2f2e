// A stand-in for the game client, RADideda-Vizadev.exe, for tests of the launcher: it
// records how it was started and can be told to keep running, so a test can show the
// launcher waiting for the game to exit.
//
// Each start appends one line (UTF-8, CR LF) to "standin-started.txt" beside the exe:
//   pid=<id>\tcwd=<working folder>\trelaunch=<KVLAUNCHER_RELAUNCH or "<unset>">\tcmdline=<command line>
// and writes "standin client started" to its standard output when it has one. It also
// appends one JSON object a line to "standin-record.jsonl" beside the exe, with what it
// found at its start, so a test can tell what the launcher wrote before it started:
//   {"pid": N, "cwd": "...", "cmdline": "...", "argv": ["...", ...], "relaunch": "..." or null,
//    "options": hex bytes of AutopatchOption.opt or null,
//    "locale", "textCodePage", "textTraditional": [Language] Locale, [Graphics] TextCodePage
//        and TextTraditional of Ini\KVGraphics.ini, or null when missing,
//    "snapshots": {"PATH": hex bytes or null, ...}}
// The snapshot paths are those listed in KV_STANDIN_SNAPSHOT (separated by ';', relative
// to the exe's folder). As it ends it appends "pid=<id>" (CR LF) to "standin-ended.txt",
// so a test can tell that it outlived the program that started it.
//
// How long it runs (all optional; the longest applies, never more than 600 s):
//   --run-seconds=N     keep running N seconds
//   --run-until=PATH    keep running until PATH exists (a relative PATH is beside the exe)
//   standin-hold.txt    a file beside the exe: keep running while it exists
//   --exit-code=N       the exit code (0 otherwise)
//   standin-exit-code.txt   a file beside the exe holding the exit code, for starts whose
//                       command line the test does not choose (the argument wins)
//
// The launcher reads two marker byte strings in real clients: the pack marker (a client
// that reads the launcher's resource packs) and the path marker (a client that copes with
// a game folder whose path the ANSI code page cannot write). This source carries them only
// when built with KV_STANDIN_VFS_MARKER or KV_STANDIN_PATH_MARKER; tools/CMakeLists.txt
// builds the four combinations into build/windows/bin (no marker) and bin/standin-vfs,
// bin/standin-path, bin/standin-vfs-path, and a 64-bit build without markers into
// bin/standin-x64. It links nothing of the launcher, whose code holds the marker texts too.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <cwchar>
#include <string>

#if defined(KV_STANDIN_VFS_MARKER)
__attribute__((used)) static const char packMarker[] = "KVVFS-1";
#endif
#if defined(KV_STANDIN_PATH_MARKER)
__attribute__((used)) static const char pathMarker[] = "KVPATH-1";
#endif

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

std::wstring ownFolder() {
  static wchar_t path[32768];
  DWORD n = GetModuleFileNameW(nullptr, path, 32768);
  std::wstring full(path, n < 32768 ? n : 0);
  size_t cut = full.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring(L".") : full.substr(0, cut);
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring besideExe(const std::wstring& folder, const std::wstring& path) {
  const bool absolute = path.size() >= 2 && (path[1] == L':' || (path[0] == L'\\' && path[1] == L'\\'));
  return absolute ? path : folder + L"\\" + path;
}

// Appends are whole writes, so starts that overlap keep their lines apart.
void appendLine(const std::wstring& path, const std::string& line) {
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
}

void appendRecord(const std::wstring& folder) {
  wchar_t cwd[32768];
  DWORD n = GetCurrentDirectoryW(32768, cwd);
  std::wstring relaunch = L"<unset>";
  static wchar_t value[32768];
  SetLastError(0);
  DWORD v = GetEnvironmentVariableW(L"KVLAUNCHER_RELAUNCH", value, 32768);
  if (v > 0 && v < 32768)
    relaunch.assign(value, v);
  else if (v == 0 && GetLastError() != ERROR_ENVVAR_NOT_FOUND)
    relaunch.clear();  // present but empty
  std::string line = "pid=" + std::to_string(GetCurrentProcessId()) + "\tcwd=" +
                     utf8(std::wstring(cwd, n < 32768 ? n : 0)) + "\trelaunch=" + utf8(relaunch) +
                     "\tcmdline=" + utf8(GetCommandLineW()) + "\r\n";
  appendLine(folder + L"\\standin-started.txt", line);
}

std::string hexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string jsonText(const std::string& utf8Text) {
  std::string out = "\"";
  for (unsigned char c : utf8Text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      static const char digits[] = "0123456789abcdef";
      out += "\\u00";
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

// The file's bytes as a JSON hex text, or null when it cannot be read.
std::string fileJson(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "null";
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return jsonText(hexOf(bytes));
}

std::string iniJson(const std::wstring& file, const wchar_t* section, const wchar_t* key) {
  wchar_t value[256];
  const wchar_t* missing = L"\x1f<missing>";
  GetPrivateProfileStringW(section, key, missing, value, 256, file.c_str());
  return wcscmp(value, missing) == 0 ? std::string("null") : jsonText(utf8(value));
}

void appendFindings(const std::wstring& folder) {
  wchar_t cwd[32768];
  DWORD n = GetCurrentDirectoryW(32768, cwd);
  std::string json = "{\"pid\": " + std::to_string(GetCurrentProcessId()) +
                     ", \"cwd\": " + jsonText(utf8(std::wstring(cwd, n < 32768 ? n : 0))) +
                     ", \"cmdline\": " + jsonText(utf8(GetCommandLineW())) + ", \"argv\": [";
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 0; argv && i < argc; ++i) json += (i ? ", " : "") + jsonText(utf8(argv[i]));
  if (argv) LocalFree(argv);
  static wchar_t value[32768];
  SetLastError(0);
  DWORD v = GetEnvironmentVariableW(L"KVLAUNCHER_RELAUNCH", value, 32768);
  const bool relaunchSet = v > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  json += "], \"relaunch\": " + (relaunchSet ? jsonText(utf8(std::wstring(value, v < 32768 ? v : 0))) : "null");
  json += ", \"options\": " + fileJson(folder + L"\\AutopatchOption.opt");
  const std::wstring graphics = folder + L"\\Ini\\KVGraphics.ini";
  json += ", \"locale\": " + iniJson(graphics, L"Language", L"Locale");
  json += ", \"textCodePage\": " + iniJson(graphics, L"Graphics", L"TextCodePage");
  json += ", \"textTraditional\": " + iniJson(graphics, L"Graphics", L"TextTraditional");
  json += ", \"snapshots\": {";
  v = GetEnvironmentVariableW(L"KV_STANDIN_SNAPSHOT", value, 32768);
  std::wstring list(value, v < 32768 ? v : 0);
  bool first = true;
  for (size_t start = 0; start < list.size();) {
    size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    const std::wstring path = list.substr(start, end - start);
    if (!path.empty()) {
      json += (first ? "" : ", ") + jsonText(utf8(path)) + ": " + fileJson(besideExe(folder, path));
      first = false;
    }
    start = end + 1;
  }
  json += "}}\n";
  appendLine(folder + L"\\standin-record.jsonl", json);
}

void sayStarted() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!out || out == INVALID_HANDLE_VALUE) return;
  static const char text[] = "standin client started\r\n";
  DWORD written = 0;
  WriteFile(out, text, sizeof text - 1, &written, nullptr);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::wstring folder = ownFolder();
  appendFindings(folder);
  appendRecord(folder);
  sayStarted();

  const ULONGLONG start = GetTickCount64();
  ULONGLONG runFor = 0;
  std::wstring until;
  int exitCode = 0;
  {
    HANDLE file = CreateFileW((folder + L"\\standin-exit-code.txt").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      char text[32] = {};
      DWORD got = 0;
      ReadFile(file, text, sizeof text - 1, &got, nullptr);
      CloseHandle(file);
      exitCode = atoi(text);
    }
  }
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 1; argv && i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg.rfind(L"--run-seconds=", 0) == 0) runFor = 1000ULL * wcstoul(arg.c_str() + 14, nullptr, 10);
    if (arg.rfind(L"--run-until=", 0) == 0) until = besideExe(folder, arg.substr(12));
    if (arg.rfind(L"--exit-code=", 0) == 0) exitCode = static_cast<int>(wcstol(arg.c_str() + 12, nullptr, 10));
  }
  if (argv) LocalFree(argv);

  const std::wstring hold = folder + L"\\standin-hold.txt";
  const ULONGLONG cap = 600000;
  for (;;) {
    const ULONGLONG elapsed = GetTickCount64() - start;
    if (elapsed >= cap) break;
    const bool keep = elapsed < runFor || (!until.empty() && !exists(until)) || exists(hold);
    if (!keep) break;
    Sleep(50);
  }
  appendLine(folder + L"\\standin-ended.txt", "pid=" + std::to_string(GetCurrentProcessId()) + "\r\n");
  return exitCode;
}
