#include "ui/gui_sink.h"

#include "base/handles.h"
#include "base/wintext.h"
#include "ui/ui_text.h"
#include "update/status_text.h"

GuiSink::GuiSink(ProgressChannel& channel, Clock clock) : channel_(channel), clock_(std::move(clock)) {
  lastPostTick_ = clock_() - 1000;
}

void GuiSink::status(UpdateStatus code, int32_t a, int32_t b, const std::string& text) {
  {
    Locked hold(channel_.lock);
    channel_.reported.statusCode = code;
    channel_.reported.statusA = a;
    channel_.reported.statusB = b;
    channel_.reported.statusText = text;
  }
  post();
}

void GuiSink::progress(ProgressKind kind, uint64_t done, uint64_t total) {
  {
    Locked hold(channel_.lock);
    channel_.reported.progressKind = kind;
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
  const StatusWords words = statusWords(p.statusCode);
  if (!words.window) return std::wstring();
  switch (words.windowFill) {
    case StatusFill::Position: return formatWide(uiText(words.window), p.statusA, p.statusB);
    case StatusFill::Text: {  // the file's name, without its folders
      const size_t slash = p.statusText.rfind('/');
      return uiText(words.window) +
             utf8ToWide(slash == std::string::npos ? p.statusText : p.statusText.substr(slash + 1));
    }
    case StatusFill::None:
    case StatusFill::Count: break;
  }
  return uiText(words.window);
}
