#include "ui/gui_sink.h"

#include "base/handles.h"
#include "base/wintext.h"
#include "formats/progress_readout.h"
#include "ui/ui_text.h"
#include "update/report/status_text.h"

GuiSink::GuiSink(ProgressChannel& channel, Clock clock) : channel_(channel), clock_(std::move(clock)) {
  lastPostTick_ = clock_() - 1000;
}

void GuiSink::status(UpdateStatus code, int32_t a, int32_t b, const std::string& text) {
  report(code, a, b, text, Trouble::None);
}

void GuiSink::failed(UpdateStatus code, int32_t a, int32_t b, const Failure& failure) {
  report(code, a, b, failure.text, failure.trouble);
}

void GuiSink::report(UpdateStatus code, int32_t a, int32_t b, const std::string& text, Trouble trouble) {
  bool again;  // one more file of the step shown now
  {
    Locked hold(channel_.lock);
    again = channel_.reported.statusCode == code && a != b;
    channel_.reported.statusCode = code;
    channel_.reported.statusA = a;
    channel_.reported.statusB = b;
    channel_.reported.statusText = text;
    channel_.reported.statusTrouble = trouble;
    channel_.reported.retryAttempt = 0;
    // A download pass counts its files from none in place; other steps count nothing.
    UpdateProgress& r = channel_.reported;
    if (code != UpdateStatus::Downloading) r.filesDone = r.filesCount = 0;
    else if (r.filesCount != b) r.filesDone = 0, r.filesCount = b;
  }
  // Small files go by in thousands a second: the window hears of them at the pace of the
  // progress, and the next report carries the latest.
  if (again && clock_() - lastPostTick_ < 50) return;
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

void GuiSink::predownload(int64_t version, uint64_t done, uint64_t total) {
  {
    Locked hold(channel_.lock);
    channel_.reported.predownloadVersion = version;
    channel_.reported.predownloadDone = done;
    channel_.reported.predownloadTotal = total;
  }
  if (done != total && clock_() - lastPostTick_ < 250) return;
  post();
}

void GuiSink::version(int64_t version, const std::string&, const std::string& label) {
  {
    Locked hold(channel_.lock);
    channel_.reported.version = version;
    channel_.reported.hasVersion = true;
    channel_.reported.versionLabel = label;
    channel_.reported.retryAttempt = 0;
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

void GuiSink::retrying(int32_t attempt, int32_t attempts, uint32_t waitMs, const std::string& cause,
                       Trouble trouble) {
  {
    Locked hold(channel_.lock);
    channel_.reported.retryAttempt = attempt;
    channel_.reported.retryAttempts = attempts;
    channel_.reported.retryAt = clock_() + waitMs;
    channel_.reported.retryCause = cause;
    channel_.reported.retryTrouble = trouble;
  }
  post();
}

void GuiSink::filesDone(int32_t done, int32_t count) {
  Locked hold(channel_.lock);
  channel_.reported.filesDone = done;
  channel_.reported.filesCount = count;
}  // the progress report that follows it posts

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
    case StatusFill::Position: {
      // Downloads count the files in place, not the files begun: several go at once.
      const bool finished = p.statusCode == UpdateStatus::Downloading && p.filesCount > 0;
      return formatWide(uiText(words.window), finished ? p.filesDone : p.statusA, finished ? p.filesCount : p.statusB);
    }
    case StatusFill::Text: {  // the file's name, without its folders
      const size_t slash = p.statusText.rfind('/');
      return uiText(words.window) +
             utf8ToWide(slash == std::string::npos ? p.statusText : p.statusText.substr(slash + 1));
    }
    case StatusFill::Kib: {  // "还差 %s" with the size
      std::wstring text = uiText(words.window);
      const size_t at = text.find(L"%s");
      if (at != std::wstring::npos) text.replace(at, 2, formatBytes(static_cast<uint64_t>(p.statusA) * 1024));
      return text;
    }
    case StatusFill::None:
    case StatusFill::Count: break;
  }
  return uiText(words.window);
}
