#include "ui/progress_line.h"

#include <algorithm>
#include <cctype>

#include "base/wintext.h"
#include "ui/predownload.h"
#include "ui/ui_text.h"

namespace {

bool countsBytes(const UpdateProgress& p) {
  if (p.progressTotal == 0) return false;
  switch (p.statusCode) {
    case UpdateStatus::Downloading:
    case UpdateStatus::UpdatingLauncher:
    case UpdateStatus::WaitingForGame: return p.progressKind == ProgressKind::Download;
    case UpdateStatus::Verifying: return p.progressKind == ProgressKind::Work;  // bytes hashed
    default: return false;
  }
}

bool measured(const UpdateProgress& p) {
  if (p.progressTotal == 0) return false;
  switch (p.statusCode) {
    case UpdateStatus::Packing:
    case UpdateStatus::Unpacking:
    case UpdateStatus::Compacting: return p.progressKind == ProgressKind::Work;
    default: return countsBytes(p);
  }
}

const wchar_t* adviceKey(FailureAdvice advice) {
  switch (advice) {
    case FailureAdvice::CheckNetwork: return L"请检查网络连接或防火墙，然后点击重试";
    case FailureAdvice::ServerMissingFiles: return L"服务器缺少文件，请稍后再试";
    case FailureAdvice::ServerBusy: return L"服务器繁忙，请稍后再试";
    case FailureAdvice::NothingToFix: return L"这不是你这边的问题，请等待新的版本";
    case FailureAdvice::CheckDisk: return L"请检查磁盘空间，以及游戏目录是否可写";
    case FailureAdvice::TryLater: return L"请稍后再试";
    case FailureAdvice::None: break;
  }
  return nullptr;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// A WinHTTP error (12xxx) or a socket one (100xx) anywhere in the text, as a number of its own.
bool hasTransportCode(const std::string& text) {
  size_t at = 0;
  while ((at = text.find_first_of("0123456789", at)) != std::string::npos) {
    const size_t end = std::min(text.find_first_not_of("0123456789", at), text.size());
    const bool alone = at == 0 || !std::isalpha(static_cast<unsigned char>(text[at - 1]));
    if (alone && end - at == 5 && (text.compare(at, 2, "12") == 0 || text.compare(at, 3, "100") == 0)) return true;
    at = end;
  }
  return false;
}

}  // namespace

void observeProgress(ProgressView& view, const UpdateProgress& p, uint64_t tickMs) {
  if (!countsBytes(p)) {
    view.sampled = false;
    view.rate = 0;
    view.knowLeft = false;
    return;
  }
  // A new phase (another status, kind or total) starts the speed afresh; packing and
  // downloading the next file of one pass keep it.
  const bool samePhase = view.sampled && view.kind == p.progressKind && view.total == p.progressTotal &&
                         (view.status == p.statusCode || p.statusCode == UpdateStatus::Downloading);
  if (!samePhase) {
    view.meter.reset();
    view.knowLeft = false;
  }
  view.status = p.statusCode;
  view.kind = p.progressKind;
  view.total = p.progressTotal;
  // Reports come up to twenty times a second; a tenth of a second apart is plenty.
  if (samePhase && tickMs - view.lastSample < 100 && p.progressDone < p.progressTotal) return;
  view.sampled = true;
  view.lastSample = tickMs;
  view.meter.sample(tickMs, p.progressDone);
  view.rate = view.meter.bytesPerSecond();
  const uint64_t remaining = p.progressTotal > p.progressDone ? p.progressTotal - p.progressDone : 0;
  view.knowLeft = view.meter.secondsLeft(remaining, &view.secondsLeft);
}

std::wstring progressFigures(const ProgressView& view, const UpdateProgress& p) {
  if (p.statusCode == UpdateStatus::Complete) {
    if (!p.resourcesReceived || p.resources.currentTotal == 0) return std::wstring();
    std::wstring text = uiText(L"已安装 %s");
    const size_t at = text.find(L"%s");
    if (at != std::wstring::npos) text.replace(at, 2, formatBytes(p.resources.currentTotal));
    return text;
  }
  if (!countsBytes(p)) return std::wstring();
  const bool current = view.sampled && view.total == p.progressTotal;
  return transferReadout(p.progressDone, p.progressTotal, current ? view.rate : 0, current && view.knowLeft,
                         view.secondsLeft, uiText(L"剩余 %s"));
}

std::wstring progressShare(const UpdateProgress& p) {
  if (p.statusCode == UpdateStatus::Complete) return L"100%";
  if (!measured(p)) return std::wstring();
  return formatWide(L"%u%%", percentOf(p.progressDone, p.progressTotal));
}

bool isFailure(UpdateStatus status) {
  return status == UpdateStatus::NoConnection || status == UpdateStatus::ManifestRejected ||
         status == UpdateStatus::Failed || status == UpdateStatus::SelfUpdateFailed;
}

FailureAdvice failureAdvice(UpdateStatus status, const std::string& cause) {
  if (!isFailure(status)) return FailureAdvice::None;
  if (status == UpdateStatus::ManifestRejected) return FailureAdvice::NothingToFix;
  if (contains(cause, "HTTP 5")) return FailureAdvice::ServerBusy;
  if (contains(cause, "HTTP ")) return FailureAdvice::ServerMissingFiles;
  // WinHTTP's errors and the socket layer's mean the server was not reached.
  if (hasTransportCode(cause)) return FailureAdvice::CheckNetwork;
  if (status == UpdateStatus::NoConnection) return FailureAdvice::CheckNetwork;
  if (contains(cause, "write") || contains(cause, "create directory") || contains(cause, "rename") ||
      contains(cause, "replace") || contains(cause, "open temp") || contains(cause, " is a link") ||
      contains(cause, "space"))
    return FailureAdvice::CheckDisk;
  return FailureAdvice::TryLater;
}

bool retryCounting(const UpdateProgress& p, DWORD now) {
  return p.retryAttempt > 0 && static_cast<int32_t>(p.retryAt - now) > 0;
}

std::wstring statusSentence(const UpdateProgress& p, DWORD now) {
  if (p.statusCode == UpdateStatus::Complete) {
    const std::wstring ahead = predownloadSentence(p);  // after a good run, the next release
    if (!ahead.empty()) return ahead;
  }
  std::wstring text = statusLine(p);
  std::wstring note;
  if (p.retryAttempt > 0) {
    const int32_t wait = static_cast<int32_t>(p.retryAt - now);
    note = wait > 0 ? formatWide(uiText(L"重试中：第 %d/%d 次，%d 秒后开始"), p.retryAttempt, p.retryAttempts,
                                 (wait + 999) / 1000)
                    : formatWide(uiText(L"重试中：第 %d/%d 次"), p.retryAttempt, p.retryAttempts);
  } else if (const wchar_t* key = adviceKey(failureAdvice(p.statusCode, p.statusText))) {
    note = uiText(key);
  }
  if (note.empty()) return text;
  return text.empty() ? note : text + L" · " + note;
}

std::string technicalCause(const UpdateProgress& p) {
  if (p.retryAttempt > 0) return p.retryCause;
  if (isFailure(p.statusCode)) return p.statusText;
  return std::string();
}
