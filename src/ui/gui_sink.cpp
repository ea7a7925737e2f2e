#include "ui/gui_sink.h"

#include "base/handles.h"
#include "base/wintext.h"
#include "ui/ui_text.h"

GuiSink::GuiSink(ProgressChannel& channel, Clock clock) : channel_(channel), clock_(std::move(clock)) {
  lastPostTick_ = clock_() - 1000;
}

void GuiSink::status(UpdateStatus code, int32_t a, int32_t b, const std::string& text) {
  {
    Locked hold(channel_.lock);
    channel_.reported.statusCode = static_cast<int32_t>(code);
    channel_.reported.statusA = a;
    channel_.reported.statusB = b;
    channel_.reported.statusText = text;
  }
  post();
}

void GuiSink::progress(ProgressKind kind, uint64_t done, uint64_t total) {
  {
    Locked hold(channel_.lock);
    channel_.reported.progressKind = static_cast<int32_t>(kind);
    channel_.reported.progressDone = done;
    channel_.reported.progressTotal = total;
  }
  // The last report of a phase always goes out, so the final values reach the screen.
  if (done != total && clock_() - lastPostTick_ < 50) return;
  post();
}

void GuiSink::version(int64_t version, const std::string&, const std::string& label) {
  {
    Locked hold(channel_.lock);
    channel_.reported.version = version;
    channel_.reported.hasVersion = true;
    channel_.reported.versionLabel = label;
  }
  post();
}

void GuiSink::resources(const ResourcesInfo& info) {
  {
    Locked hold(channel_.lock);
    channel_.reported.resources = info;
    channel_.reported.resourcesReceived = true;
  }
  post();
}

void GuiSink::post() {
  lastPostTick_ = clock_();
  if (channel_.postPending.exchange(1) != 0) return;
  // A post that failed leaves nothing queued: clear the flag, or progress would never
  // show again.
  if (!PostMessageW(channel_.window.load(), kMsgProgress, 0, 0)) channel_.postPending.store(0);
}

void takeProgress(ProgressChannel& channel, UpdateProgress& shown) {
  channel.postPending.exchange(0);
  Locked hold(channel.lock);
  shown = channel.reported;
}

std::wstring statusLine(const UpdateProgress& p) {
  auto counted = [&](const wchar_t* key) { return formatWide(uiText(key), p.statusA, p.statusB); };
  switch (p.statusCode) {
    case 0: return uiText(L"正在检查版本");
    case 1: return uiText(L"无法连接更新服务器");
    case 2: return uiText(L"更新清单无效，暂时无法更新");
    case 3: return uiText(L"正在更新登录器");
    case 4: return uiText(L"正在校验文件");
    case 5: return uiText(L"请先关闭游戏再更新");
    case 6: return counted(L"正在下载 %d/%d");
    case 7: return uiText(L"更新完成");
    case 8: {
      const size_t slash = p.statusText.rfind('/');
      return std::wstring(uiText(L"更新失败：")) +
             utf8ToWide(slash == std::string::npos ? p.statusText : p.statusText.substr(slash + 1));
    }
    case 9: return uiText(L"登录器更新失败");
    case 10: return counted(L"正在整理资源 %d/%d");
    case 11: return uiText(L"正在整理资源包");
    case 12: return counted(L"正在还原资源文件 %d/%d");
    default: return std::wstring();
  }
}
