/*
 * Maps each status of an update run to a console format and a window text key, and says which of
 * the report's values fill each. statusWords picks the row in one switch, words builds it with the
 * common fields, and the rarer fields are set on the copy afterwards. Nothing is stored between
 * calls, and the strings are literals, so the pointers stay valid.
 */
#include "update/report/status_text.h"

namespace {

StatusWords words(const char* console, StatusFill consoleFill, const wchar_t* window,
                  StatusFill windowFill = StatusFill::None) {
  StatusWords w;
  w.console = console;
  w.consoleFill = consoleFill;
  w.window = window;
  w.windowFill = windowFill;
  return w;
}

// Used for the statuses that come once per packed or unpacked file, which would flood the console.
StatusWords thinned(StatusWords w) {
  w.consoleThinned = true;
  return w;
}

}  // namespace

StatusWords statusWords(UpdateStatus status) {
  using F = StatusFill;
  // There is no default case: a number outside the enum leaves the switch and gets the empty words
  // at the end.
  switch (status) {
    case UpdateStatus::Checking: return words("checking version", F::None, L"正在检查版本");
    case UpdateStatus::NoConnection:
      return words("ERROR: cannot connect to the update server (%s)", F::Text, L"无法连接更新服务器");
    case UpdateStatus::ManifestRejected:
      return words("ERROR: manifest rejected: %s", F::Text, L"更新清单无效，暂时无法更新");
    case UpdateStatus::UpdatingLauncher: return words("updating the launcher (%s)", F::Text, L"正在更新登录器");
    case UpdateStatus::Verifying: {
      StatusWords w = words("verifying files (%d to hash)", F::Count, L"正在校验文件");
      // With b at 0 this replaces the line that would read "(0 to hash)".
      w.consoleWithoutCount = "verifying files";
      return w;
    }
    case UpdateStatus::WaitingForGame:
      return words("waiting: RADideda-Vizadev.exe is running from this directory, close the game", F::None,
                   L"请先关闭游戏再更新");
    case UpdateStatus::Downloading:
      // The placeholders must match the fill in number and order: the console's Position supplies
      // two numbers and the text, the window's only the two numbers.
      return words("download %d/%d %s", F::Position, L"正在下载 %d/%d", F::Position);
    case UpdateStatus::Complete: return words("update complete (%d files downloaded)", F::Count, L"更新完成");
    case UpdateStatus::Failed:
      return words("ERROR: download failed at %d/%d %s", F::Position, L"更新失败：", F::Text);
    case UpdateStatus::SelfUpdateFailed:
      return words("ERROR: launcher self-update failed: %s", F::Text, L"登录器更新失败");
    case UpdateStatus::Packing:
      return thinned(words("packing %d/%d %s", F::Position, L"正在整理资源 %d/%d", F::Position));
    case UpdateStatus::Compacting: return words("compacting resource packs", F::None, L"正在整理资源包");
    case UpdateStatus::Unpacking:
      return thinned(words("unpacking %d/%d %s", F::Position, L"正在还原资源文件 %d/%d", F::Position));
    case UpdateStatus::NoRoom:
      // The two sides draw on different values: the console prints the text's figures, the window
      // formats a as a size.
      return words("ERROR: not enough disk space: %s", F::Text, L"磁盘空间不够：还差 %s", F::Kib);
  }
  return {};
}
