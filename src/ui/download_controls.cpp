/*
 * Draws the speed limit and pause buttons, words the progress line, and handles pausing, the speed
 * menu and the question asked on closing. downloadUnderWay joins workerThread, the shared pause
 * flag and shownProgress into one answer, which togglePause, the painting and confirmClose rely
 * on. Resuming also restarts the speed measurement. showSpeedLimitMenu saves a choice before
 * applying it to a running download. confirmClose relabels a system message box through a hook and
 * a one-shot timer, which find their data in boxButtons.
 */
#include "ui/download_controls.h"

#include <algorithm>
#include <cmath>

#include "base/log.h"
#include "base/process.h"
#include "formats/speed_choices.h"
#include "ui/controls.h"
#include "ui/draw.h"
#include "ui/ui_text.h"
#include "update/transfer/rate_limit.h"
#include "update/transfer/transfer_pause.h"

namespace {

constexpr UINT kNoLimitCommand = 300;  // the menu's commands: this plus the choice's place

bool movesBytes(const UpdateProgress& p) {
  switch (p.statusCode) {
    case UpdateStatus::Downloading:
    case UpdateStatus::UpdatingLauncher:
    case UpdateStatus::Packing: return p.progressTotal != 0;
    default: return false;
  }
}

void drawSpeedLimitButton(LauncherWindow& w) {
  using namespace layout;
  HDC dc = w.backBuffer.dc();
  const bool active = !previewMode;
  const bool lit = active && (itemHot(w, WindowItem::SpeedLimit) || itemFocused(w, WindowItem::SpeedLimit));
  const COLORREF fill = RGB(19, 22, 28);
  roundRect(dc, rectOf(kSpeedLimit), 8, lit ? RGB(249, 218, 177) : RGB(190, 157, 114), &fill);
  const COLORREF ink = !active ? RGB(110, 100, 92) : lit ? RGB(255, 236, 200) : RGB(241, 214, 166);
  // A gauge: the upper half circle and a needle, pointing low while a limit is set.
  const int cx = (kSpeedLimit.left + kSpeedLimit.right) / 2, cy = (kSpeedLimit.top + kSpeedLimit.bottom) / 2 + 4;
  const int r = 9;
  POINT arc[13];
  for (int i = 0; i < 13; ++i) {
    const double a = 3.1415927 + 3.1415927 * i / 12;  // 180 to 360 degrees, over the top
    // Screen y grows downwards, so a negative sine lifts the point above the centre; 13 points
    // make 12 pieces of 15 degrees.
    arc[i] = {cx + static_cast<LONG>(r * std::cos(a) + 0.5), cy + static_cast<LONG>(r * std::sin(a) + 0.5)};
  }
  polyline(dc, arc, 13, 2, ink);
  // 225 degrees with a limit, 315 without: the tip lies at (cx - 4, cy - 4) or (cx + 4, cy - 4).
  const double needle = w.settings.maxKBps ? 3.1415927 * 1.25 : 3.1415927 * 1.75;
  const POINT line[2] = {{cx, cy},
                         {cx + static_cast<LONG>(7 * std::cos(needle)), cy + static_cast<LONG>(7 * std::sin(needle))}};
  polyline(dc, line, 2, 1, ink);
  const RECT hub = {cx - 1, cy - 1, cx + 2, cy + 2};
  fillBox(dc, hub, ink);
}

}  // namespace

bool downloadUnderWay(const LauncherWindow& w) {
  if (previewMode || !w.workerThread) return false;
  // A paused run moves no bytes but still counts, or the button to resume it would vanish.
  return transfersPaused() || movesBytes(w.shownProgress);
}

bool downloadPaused(const LauncherWindow& w) { return w.workerThread && transfersPaused(); }

void togglePause(LauncherWindow& w) {
  // Checked first because a paused run also counts as under way, and the other branch would pause
  // it again.
  if (downloadPaused(w)) {
    setTransfersPaused(false);
    restartSpeed(w.progressView);
    logPrintf("download resumed by the player");
  } else if (downloadUnderWay(w)) {
    setTransfersPaused(true);
    logPrintf("download paused by the player");
  }
  invalidate(w);
}

void endPause(LauncherWindow& w) {
  // Asks for the flag itself, not downloadPaused, so a pause left over after the worker has gone
  // is cleared too.
  if (!transfersPaused()) return;
  setTransfersPaused(false);
  restartSpeed(w.progressView);
}

// The next report starts a new phase of the view, and a phase's first moments go unmeasured.
void restartSpeed(ProgressView& view) { view.sampled = false; }

std::wstring lineStatus(const LauncherWindow& w) {
  if (downloadPaused(w)) return uiText(L"下载已暂停");
  return statusSentence(w.shownProgress, GetTickCount());
}

std::wstring lineFigures(const LauncherWindow& w) {
  const UpdateProgress& p = w.shownProgress;
  if (downloadPaused(w) && p.progressTotal != 0 && p.progressKind == ProgressKind::Download)
    return transferReadout(p.progressDone, p.progressTotal, 0, false, 0, uiText(L"剩余 %s"));
  return progressFigures(w.progressView, p);
}

void paintDownloadControls(LauncherWindow& w) {
  drawSpeedLimitButton(w);
  if (!downloadUnderWay(w) || w.dialog.open) return;
  drawButton(w, rectOf(layout::kPauseButton), uiText(downloadPaused(w) ? L"继续" : L"暂停"), false, true,
             WindowItem::Pause);
}

void showSpeedLimitMenu(LauncherWindow& w) {
  if (previewMode) return;
  const std::vector<SpeedChoice> choices = speedChoices(w.settings.maxKBps);
  HMENU menu = CreatePopupMenu();
  for (size_t i = 0; i < choices.size(); ++i) {
    const SpeedChoice& c = choices[i];
    std::wstring text = c.kbps == 0 ? uiText(L"不限速") : c.rate;
    if (c.custom) {
      text = uiText(L"%s（自定义）");
      // Every translation must keep the %s: without it find returns npos and replace throws.
      text.replace(text.find(L"%s"), 2, c.rate);
    }
    AppendMenuW(menu, MF_STRING | (c.current ? MF_CHECKED : 0), kNoLimitCommand + i, text.c_str());
  }
  POINT at = toScreenPixels(w, {layout::kSpeedLimit.left, layout::kSpeedLimit.bottom});
  ClientToScreen(w.window, &at);
  const UINT chosen = static_cast<UINT>(TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y, w.window, nullptr));
  DestroyMenu(menu);
  // A dismissed menu returns 0, below kNoLimitCommand. The third choice returns 302 and gives
  // choices[2].
  if (chosen < kNoLimitCommand || chosen >= kNoLimitCommand + choices.size()) return;
  const uint32_t kbps = choices[chosen - kNoLimitCommand].kbps;
  if (kbps == w.settings.maxKBps) return;
  // The lines below read w.settings.maxKBps, so they count on a successful save having stored the
  // new value there.
  if (!saveMaxKBps(kbps, w.settings)) {
    MessageBoxW(w.window, uiText(L"无法保存设置，请检查安装目录是否可以写入。"), uiText(L"OrvaneFerrow"),
                MB_OK | MB_ICONWARNING);
    return;
  }
  // The run's transfers share one limit: changing it under way is one call. The
  // pre-download keeps its own rate until it starts again.
  const bool now = static_cast<bool>(w.workerThread);
  // Widened before multiplying: 5000000 gives 5000000000, too much for 32 bits. 0, no limit, stays
  // 0.
  if (now) setTransferLimit(static_cast<uint64_t>(w.settings.maxKBps) * 1000);
  logPrintf("speed limit chosen in the window: MaxKBps=%u (%s)", w.settings.maxKBps,
            now ? "the download under way follows at once" : "from the next run");
  invalidate(w);
}

namespace {

// The question's buttons say what they do, in the launcher's language: the system's box
// would say Yes and No in the system's, and too narrow for other words.
struct BoxButtons {
  std::wstring yes, no;
  HHOOK hook = nullptr;
  HWND box = nullptr;
};
// Kept outside the functions because neither the hook nor the timer callback is handed a pointer
// to the caller's data.
BoxButtons* boxButtons = nullptr;  // while the window thread shows the question

RECT childRect(HWND box, HWND child) {
  RECT r = {};
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

int captionWidth(HWND button, const std::wstring& text) {
  HDC dc = GetDC(button);
  const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(button, WM_GETFONT, 0, 0)));
  SIZE size = {};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(button, dc);
  return size.cx;
}

// Both buttons as wide as the wider caption needs, centred; the box grows when they would
// not fit.
void relabelButtons(HWND box, const BoxButtons& b) {
  HWND yes = GetDlgItem(box, IDYES), no = GetDlgItem(box, IDNO);
  if (!yes || !no) return;
  SetWindowTextW(yes, b.yes.c_str());
  SetWindowTextW(no, b.no.c_str());
  const RECT ry = childRect(box, yes), rn = childRect(box, no);
  const int height = ry.bottom - ry.top, gap = rn.left - ry.right;
  // The button's height serves as padding, half of it on each side. Captions of 70 and 90 at
  // height 26 need 116, and a button already wider keeps its width.
  const int need = std::max(captionWidth(yes, b.yes), captionWidth(no, b.no)) + height;
  const int width = std::max<int>(need, ry.right - ry.left);
  RECT client = {};
  GetClientRect(box, &client);
  const int margin = ry.left > 0 ? std::min<int>(ry.left, height) : height;
  // With width 116, gap 10, margin 26 and a client width of 280, 2 * 116 + 10 + 52 - 280 = 14: the
  // box widens by 14 and moves left by 7, and the first button then starts at (294 - 242) / 2 =
  // 26.
  const int grow = 2 * width + gap + 2 * margin - client.right;
  if (grow > 0) {
    RECT outer = {};
    GetWindowRect(box, &outer);
    SetWindowPos(box, nullptr, outer.left - grow / 2, outer.top, outer.right - outer.left + grow,
                 outer.bottom - outer.top, SWP_NOZORDER | SWP_NOACTIVATE);
    client.right += grow;
  }
  const int left = (client.right - (2 * width + gap)) / 2;
  MoveWindow(yes, left, ry.top, width, height, TRUE);
  MoveWindow(no, left + width + gap, ry.top, width, height, TRUE);
}

// Once the box has laid out its buttons: its first activation may come before that.
void CALLBACK relabelLater(HWND, UINT, UINT_PTR id, DWORD) {
  // A timer set this way repeats, so it is ended at once. The box may have closed since it was
  // set, hence the checks that follow.
  KillTimer(nullptr, id);
  if (boxButtons && IsWindow(boxButtons->box)) relabelButtons(boxButtons->box, *boxButtons);
}

LRESULT CALLBACK watchBox(int code, WPARAM wParam, LPARAM lParam) {
  const HHOOK hook = boxButtons ? boxButtons->hook : nullptr;
  // Only the first activation after the hook is set counts, and it is taken to be the message box;
  // filling in box keeps later ones from starting more timers.
  if (code == HCBT_ACTIVATE && boxButtons && !boxButtons->box) {
    boxButtons->box = reinterpret_cast<HWND>(wParam);
    // The message box's own loop delivers the timer, once other waiting messages are handled.
    SetTimer(nullptr, 0, 0, relabelLater);
  }
  return CallNextHookEx(hook, code, wParam, lParam);
}

}  // namespace

bool confirmClose(LauncherWindow& w) {
  if (!downloadUnderWay(w)) return true;
  BoxButtons buttons{uiText(L"现在退出"), uiText(L"继续下载")};
  buttons.hook = SetWindowsHookExW(WH_CBT, watchBox, nullptr, GetCurrentThreadId());
  boxButtons = &buttons;
  const int answer = MessageBoxW(w.window, uiText(L"下载还没有完成。现在退出的话，下次启动时会接着下载。"),
                                 uiText(L"OrvaneFerrow"), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  // buttons is a local, so the pointer must go before the return; a timer still pending then finds
  // null.
  boxButtons = nullptr;
  if (buttons.hook) UnhookWindowsHookEx(buttons.hook);
  // Any other result, including 0 when the box could not be shown, means the download goes on.
  if (answer == IDYES) {
    logPrintf("close during a download: the player quits now; it continues next start");
    return true;
  }
  logPrintf("close during a download: the player keeps downloading");
  return false;
}
