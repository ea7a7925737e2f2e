#include "ui/progress_line.h"

#include <initializer_list>

#include "base/process.h"
#include "base/wintext.h"
#include "formats/window_layout.h"
#include "ui/predownload.h"
#include "ui/ui_text.h"

namespace {

// The kind matters as much as the status: Downloading with kind Work has no byte figures. A zero
// total is turned away first, whatever the status.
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

// Everything countsBytes accepts, plus three kinds of work that have a share done but get no byte
// figures, speed or time left.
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
    case FailureAdvice::FreeDiskSpace: return L"请清理磁盘空间，然后点击重试";
    case FailureAdvice::None: break;
  }
  return nullptr;
}

// What a failed attempt ran into, as the player reads it; null: the status words say it.
const wchar_t* troubleKey(Trouble trouble) {
  switch (trouble) {
    case Trouble::CannotConnect: return L"无法连接更新服务器";
    case Trouble::NoAnswer: return L"服务器没有回应";
    case Trouble::ConnectionLost: return L"连接中断了";
    case Trouble::ServerError:
    case Trouble::ServerBusy: return L"服务器出错了";
    case Trouble::FileMissing: return L"服务器上没有这个文件";
    case Trouble::BadData: return L"收到的数据有误";
    case Trouble::LocalDisk: return L"无法写入游戏目录";
    case Trouble::TooSlow: return L"网速太慢";
    case Trouble::None:
    case Trouble::Other:
    case Trouble::NoRoom:
    case Trouble::RefusedRelease:
    case Trouble::Cancelled: break;
  }
  return nullptr;
}

}  // namespace

namespace {

// What the phase does not count from zero shows at its start: the bytes already on disk of a
// resumed download are found in its first moments. The speed counts from after them.
constexpr uint64_t kWarmUpMs = 1500;

// A run after a finished one starts the bar afresh; one after a failure (Retry) goes on.
void followRun(ProgressView& view, const UpdateProgress& p) {
  if (p.statusCode == UpdateStatus::Checking && view.lastStatus == UpdateStatus::Complete) view.share.restart();
  view.lastStatus = p.statusCode;
  // The client fetched on its own before everything else is no share of the run: the list
  // that follows would otherwise start from a full bar.
  const bool clientFirst = p.statusA == 1 && p.statusB == 1 && lstrcmpiA(p.statusText.c_str(), kGameClientName) == 0;
  if (p.statusCode == UpdateStatus::Downloading && p.progressKind == ProgressKind::Download && !clientFirst)
    view.share.observeDownload(p.progressDone, p.progressTotal);
}

// The share the bar and its percent show: the run's download share, or before any download
// the own share of packing, unpacking or compacting.
bool shownShare(const ProgressView& view, const UpdateProgress& p, uint64_t* done, uint64_t* total) {
  const bool ownShare = p.statusCode == UpdateStatus::Packing || p.statusCode == UpdateStatus::Unpacking ||
                        p.statusCode == UpdateStatus::Compacting;
  if (ownShare && !view.share.begun()) {
    *done = p.progressDone;
    *total = p.progressTotal;
    return measured(p);
  }
  *done = view.share.shown();
  *total = RunShare::kWhole;
  return measured(p);
}

}  // namespace

void observeProgress(ProgressView& view, const UpdateProgress& p, uint64_t tickMs) {
  followRun(view, p);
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
  if (!samePhase) view.phaseStart = tickMs;
  view.status = p.statusCode;
  view.kind = p.progressKind;
  view.total = p.progressTotal;
  // Reports come up to twenty times a second; a tenth of a second apart is plenty.
  if (samePhase && tickMs - view.lastSample < 100 && p.progressDone < p.progressTotal) return;
  if (tickMs - view.phaseStart < kWarmUpMs) {
    view.meter.reset();
    view.knowLeft = false;
  }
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
    // The size is put in by replacing the placeholder; a text without one is shown as it is.
    const size_t at = text.find(L"%s");
    if (at != std::wstring::npos) text.replace(at, 2, formatBytes(p.resources.currentTotal));
    return text;
  }
  if (!countsBytes(p)) return std::wstring();
  // If the view was sampled for another total, its speed and time left belong to another phase:
  // the bytes are still shown, with speed 0 and no time left.
  const bool current = view.sampled && view.total == p.progressTotal;
  return transferReadout(p.progressDone, p.progressTotal, current ? view.rate : 0, current && view.knowLeft,
                         view.secondsLeft, uiText(L"剩余 %s"));
}

std::wstring progressShare(const ProgressView& view, const UpdateProgress& p) {
  if (p.statusCode == UpdateStatus::Complete) return L"100%";
  uint64_t done = 0, total = 0;
  if (!shownShare(view, p, &done, &total)) return std::wstring();
  return formatWide(L"%u%%", percentOf(done, total));
}

int progressBarWidth(const ProgressView& view, const UpdateProgress& p) {
  uint64_t done = 0, total = 0;
  shownShare(view, p, &done, &total);  // between phases the bar stays where it stood
  return progressFillWidth(done, total, p.statusCode == UpdateStatus::Complete);
}

std::wstring versionShown(const UpdateProgress& p, int64_t installedVersion) {
  if (p.hasVersion)
    return p.versionLabel.empty() ? formatWide(L"%lld", static_cast<long long>(p.version)) : widenAscii(p.versionLabel);
  const bool late = p.retryAttempt > 0 || isFailure(p.statusCode);
  return late && installedVersion >= 0 ? formatWide(L"%lld", static_cast<long long>(installedVersion)) : L"--";
}

namespace {
std::wstring countedFiles(uint32_t count, const wchar_t* one, const wchar_t* many) {
  return count == 1 ? std::wstring(uiText(one)) : formatWide(uiText(many), count);
}

// The pattern with its "%s" marks filled in order (a wide %s means another thing in each C
// runtime, so not through printf).
std::wstring filled(const wchar_t* pattern, std::initializer_list<std::wstring> parts) {
  std::wstring text = pattern;
  size_t from = 0;
  for (const std::wstring& part : parts) {
    const size_t at = text.find(L"%s", from);
    if (at == std::wstring::npos) break;
    text.replace(at, 2, part);
    from = at + part.size();
  }
  return text;
}
}  // namespace

std::wstring repairResultText(const RepairSummary& r) {
  const uint32_t damaged = r.filesDamaged + r.entriesDamaged;
  const uint32_t missing = r.filesToFetch > r.filesDamaged ? r.filesToFetch - r.filesDamaged : 0;
  if (damaged == 0 && missing == 0) return uiText(L"文件检查完毕，没有发现损坏或缺失的文件。");
  const std::wstring a = countedFiles(damaged, L"1 个损坏的文件", L"%u 个损坏的文件");
  const std::wstring b = countedFiles(missing, L"1 个缺失的文件", L"%u 个缺失的文件");
  const std::wstring both = damaged && missing ? filled(uiText(L"%s和 %s"), {a, b}) : damaged ? a : b;
  return filled(uiText(L"已修复 %s。"), {both});
}

bool isFailure(UpdateStatus status) {
  return status == UpdateStatus::NoConnection || status == UpdateStatus::ManifestRejected ||
         status == UpdateStatus::Failed || status == UpdateStatus::SelfUpdateFailed || status == UpdateStatus::NoRoom;
}

FailureAdvice failureAdvice(Trouble trouble) {
  switch (trouble) {
    case Trouble::CannotConnect:
    case Trouble::NoAnswer:
    case Trouble::ConnectionLost: return FailureAdvice::CheckNetwork;
    case Trouble::ServerBusy: return FailureAdvice::ServerBusy;
    case Trouble::ServerError:
    case Trouble::FileMissing: return FailureAdvice::ServerMissingFiles;
    case Trouble::LocalDisk: return FailureAdvice::CheckDisk;
    case Trouble::NoRoom: return FailureAdvice::FreeDiskSpace;
    case Trouble::RefusedRelease: return FailureAdvice::NothingToFix;
    case Trouble::BadData:
    case Trouble::TooSlow:
    case Trouble::Cancelled:
    case Trouble::Other: return FailureAdvice::TryLater;
    case Trouble::None: break;
  }
  return FailureAdvice::None;
}

// The signed 32-bit difference stays right when GetTickCount wraps: with retryAt 500 and now
// 0xFFFFFF00 it is 756 ms, still to come. A plain comparison would call that retry overdue.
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
    if (const wchar_t* key = troubleKey(p.retryTrouble)) text = uiText(key);
    const int32_t wait = static_cast<int32_t>(p.retryAt - now);
    note = wait > 0 ? formatWide(uiText(L"重试中：第 %d/%d 次，%d 秒后开始"), p.retryAttempt, p.retryAttempts,
                                 (wait + 999) / 1000)
                    : formatWide(uiText(L"重试中：第 %d/%d 次"), p.retryAttempt, p.retryAttempts);
  } else if (const wchar_t* key = adviceKey(failureAdvice(p.statusTrouble))) {
    note = uiText(key);
  }
  if (note.empty()) return text;
  return text.empty() ? note : text + L" · " + note;
}

// A pending retry comes before the failure text, the same precedence as in statusSentence.
std::string technicalCause(const UpdateProgress& p) {
  if (p.retryAttempt > 0) return p.retryCause;
  if (isFailure(p.statusCode)) return p.statusText;
  return std::string();
}
