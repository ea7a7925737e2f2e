#include "launch/game_start.h"

#include <windows.h>

#include "base/files.h"
#include "base/handles.h"
#include "base/log.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/wintext.h"
#include "kv_start_argument.h"
#include "launch/game_process.h"
#include "launch/shield.h"
#include "launch/system_check.h"

namespace {

constexpr char kPathMarker[] = "KVPATH-1";

// The null buffer asks only for the length, while usedDefault tells whether a character had no
// counterpart. WC_NO_BEST_FIT_CHARS keeps a look-alike letter from passing as a match. On code
// page 1252 a Chinese folder name gives false.
bool representableInAnsi(const std::wstring& path) {
  BOOL usedDefault = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.c_str(), static_cast<int>(path.size()),
                                    nullptr, 0, nullptr, &usedDefault);
  return n > 0 && !usedDefault;
}

// Read as a stream: a marked client of any size is found.
bool hasPathMarker(const std::wstring& client) {
  UniqueHandle file = openFile(client.c_str(), GENERIC_READ, kShareAll, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
  bool found = false;
  std::string error;
  // A file that cannot be opened or read to a result counts as unmarked.
  return file && streamContains(file.get(), kPathMarker, found, error) && found;
}

// CreateProcessW wants the root of a drive as "C:\", not "C:".
std::wstring workingFolder() { return !baseDir.empty() && baseDir.back() == L':' ? baseDir + L"\\" : baseDir; }

}  // namespace

std::string gameOptionsText(bool windowed, int32_t displayIndex) {
  return formatString("%d\r\n%d\r\n", windowed ? 1 : 0, static_cast<int>(displayIndex));
}

std::wstring gameStartArgument() {
  // Read through a volatile pointer so the compiler cannot fold the text into the binary.
  const volatile uint8_t* stored = kStartArgumentStored;
  // The key byte changes with each step, so bytes must be decoded in order: the first is XORed
  // with the seed, the second with seed * multiplier + increment cut to 8 bits. The stored bytes
  // and the three constants must change together.
  uint8_t rolling = kStartArgumentSeed;
  std::wstring text;
  for (size_t i = 0; i < sizeof kStartArgumentStored; ++i) {
    text.push_back(static_cast<wchar_t>(static_cast<uint8_t>(stored[i] ^ rolling)));
    rolling = static_cast<uint8_t>(rolling * kStartArgumentMultiplier + kStartArgumentIncrement);
  }
  return text;
}

GameStartResult launchGameClient(bool windowed, int32_t displayIndex, uint32_t& errorCode) {
  const std::wstring client = baseDir + L"\\" + kGameClientNameW;
  errorCode = 0;
  const UINT codePage = GetACP();
  if (codePage != CP_UTF8 && !representableInAnsi(client)) {
    if (!hasPathMarker(client)) return GameStartResult::PathNotAnsi;
    logPrintf("game path not representable in the ANSI code page %u; the game exe handles it (KVPATH-1)", codePage);
  }
  bool isFolder = false;
  if (!getFileInfo(client, nullptr, nullptr, &isFolder) || isFolder) return GameStartResult::ClientMissing;
  std::wstring system;
  if (peMachine(client) == kMachineAmd64 && !checkSystem(&system)) {
    logPrintf("the 64-bit game cannot run on %s", wideToUtf8(system).c_str());
    return GameStartResult::SystemUnsuitable;
  }
  if (!writeFileAtomic(baseDir + L"\\AutopatchOption.opt", gameOptionsText(windowed, displayIndex))) {
    errorCode = GetLastError();
    return GameStartResult::OptionsNotWritable;
  }
  std::wstring commandLine = L"\"" + client + L"\" " + gameStartArgument();
  stopShieldBeforeGame();
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(client.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, workingFolder().c_str(),
                      &startup, &process)) {
    errorCode = GetLastError();
    restartShieldAfterFailedGameStart();  // the window stays and may update again
    if (errorCode != ERROR_BAD_EXE_FORMAT && errorCode != ERROR_EXE_MACHINE_TYPE_MISMATCH)
      return GameStartResult::CreateFailed;
    // A damaged client on a system that could run it: the error says what really happened.
    logPrintf("CreateProcess failed: %s", errorText(errorCode).c_str());
    return GameStartResult::SystemUnsuitable;
  }
  logPrintf("game started: pid %lu, window=%d index=%d", static_cast<unsigned long>(process.dwProcessId),
            windowed ? 1 : 0, static_cast<int>(displayIndex));
  const UniqueHandle thread(process.hThread);
  const UniqueHandle owned(process.hProcess);
  return GameStartResult::Started;
}

GameStartOutcome runGameStart(const std::function<bool()>& writeLanguage, int32_t displayIndex, bool windowed) {
  GameStartOutcome out;
  if (previewMode) {
    out.text = L"进入游戏按钮已就绪。\n当前为预览模式。";
    out.information = true;
    return out;
  }
  // Nothing needed updating, so nothing waited for the game to close: a second copy would
  // share the first one's files.
  if (isGameRunningHere()) {
    logPrintf("%s is already running from this directory; not started again", kGameClientName);
    out.result = GameStartResult::AlreadyRunning;
    out.text = L"游戏已经在运行了。";
    out.information = true;
    return out;
  }
  if (!writeLanguage()) {
    out.languageFailed = true;
    out.errorCode = GetLastError();
    out.text = L"无法同步游戏语言设置（错误 %lu），请检查 Ini 目录是否可写。";
    return out;
  }
  saveDisplay(displayIndex, windowed);
  out.result = launchGameClient(windowed, displayIndex, out.errorCode);
  switch (out.result) {
    case GameStartResult::Started:
      out.started = true;
      break;
    case GameStartResult::PathNotAnsi:
      logPrintf("game path not representable in the ANSI code page %u", GetACP());
      out.text = L"请把游戏放在纯英文路径下。\n\n当前路径：";
      out.detail = baseDir;
      break;
    case GameStartResult::ClientMissing:
      out.text = L"找不到游戏程序 RADideda-Vizadev.exe。";
      break;
    case GameStartResult::OptionsNotWritable:
      logPrintf("cannot write AutopatchOption.opt: %s", errorText(out.errorCode).c_str());
      out.text = L"无法写入 AutopatchOption.opt（错误 %lu）。";
      break;
    case GameStartResult::CreateFailed:
      logPrintf("CreateProcess failed: %s", errorText(out.errorCode).c_str());
      out.text = L"启动游戏失败（错误 %lu）。";
      break;
    case GameStartResult::AlreadyRunning:  // answered before anything was written
      break;
    case GameStartResult::SystemUnsuitable:
      checkSystem(&out.detail);
      out.text = L"本游戏需要 64 位的 Windows 7 SP1 或更高版本。\n\n当前系统：";
      out.textAfter = L"\n\n32 位 Windows 不能运行本游戏；Windows 7 要先装好 SP1（Service Pack 1）。";
      break;
  }
  return out;
}
