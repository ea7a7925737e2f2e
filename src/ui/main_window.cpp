#include "ui/main_window.h"

#include <commctrl.h>
#include <windowsx.h>

#include <cwchar>

#include "base/files.h"
#include "base/log.h"
#include "base/window_messages.h"
#include "base/process.h"
#include "base/wintext.h"
#include "launch/game_process.h"
#include "ui/controls.h"
#include "ui/download_controls.h"
#include "ui/dpi.h"
#include "ui/draw.h"
#include "ui/input.h"
#include "ui/predownload.h"
#include "ui/preview.h"
#include "ui/resolution_list.h"
#include "ui/resources_dialog.h"
#include "ui/ui_text.h"
#include "ui/window_news.h"
#include "update/local/manifest_trust.h"
#include "update/transfer/retry.h"
#include "update/run/update_run.h"

namespace {

const wchar_t kClassName[] = L"KVLauncherWnd";
constexpr int kWidth = layout::kWindowWidth, kHeight = layout::kWindowHeight;
constexpr UINT_PTR kNewsTimer = 755;
constexpr UINT_PTR kRetryTimer = 756;  // a retry's countdown, once a second
constexpr UINT_PTR kResourcesTool = 2;  // the tooltip's second tool (the status is 1)
constexpr UINT_PTR kRepairTool = 3;
constexpr UINT_PTR kSpeedLimitTool = 4;

void moveToDpi(LauncherWindow& w, int dpi, const RECT* suggested);

// The hook is optional: without it nothing is fetched, and runWindow does not start the news
// timer.
void fetchWebNews(LauncherWindow& w) {
  if (w.hooks.webNews.fetch) w.hooks.webNews.fetch(w.settings, w.window);
}

// A worker's own copy of everything it reads: the window thread changes its settings
// (language, HD choice) while a run goes on.
struct WorkerJob {
  // Keeps the progress channel and the quit event alive for a worker that finishWorker leaves
  // running after the window's state is gone.
  std::shared_ptr<WorkerShared> shared;
  LauncherSettings settings;
  std::string relaunchMarker;
  bool allowSelfUpdate = true;
  bool repair = false;
  HWND window = nullptr;
};

DWORD WINAPI updateWorker(void* parameter) {
  // The thread takes ownership here; startUpdateWorker lets go of its pointer once CreateThread
  // has succeeded.
  std::unique_ptr<WorkerJob> job(static_cast<WorkerJob*>(parameter));
  // Declared after job and so destroyed before it: the sink refers to the channel inside
  // job->shared.
  GuiSink sink(job->shared->channel);
  auto result = std::make_unique<UpdateResult>();
  const RunResult code = runUpdate(job->settings, sink, job->shared->quitEvent.get(), isGameRunningHere,
                                   job->allowSelfUpdate, job->relaunchMarker, *result, job->repair);
  // A posted result belongs to onUpdateDone. If the post fails, the unique_ptr still owns it and
  // frees it. The window thread may already have deleted the object when release() runs, which is
  // fine because release() does not touch it.
  if (PostMessageW(job->window, kMsgUpdateDone, static_cast<WPARAM>(code), reinterpret_cast<LPARAM>(result.get())))
    result.release();
  return 0;
}

void refreshShown(LauncherWindow& w) {
  takeProgress(w.shared->channel, w.shownProgress);
  const UpdateProgress& p = w.shownProgress;
  // A choice of -1 has not been made yet: a valid report fills it with the installed state. Any
  // other value is kept, so later reports do not overwrite what the player picked.
  if (p.resourcesReceived && p.resources.hdValid)
    for (int i = 0; i < 3; ++i)
      if (w.settings.hdChoice[i] == -1) w.settings.hdChoice[i] = p.resources.hdInstalled[i];
  resourcesReportArrived(w);
  observeProgress(w.progressView, p, GetTickCount64());
  // The countdown of a pending retry ticks on its own between reports.
  if (retryCounting(p, GetTickCount())) SetTimer(w.window, kRetryTimer, 1000, nullptr);
}

std::wstring tooltipText(const LauncherWindow& w) {
  const UpdateProgress& p = w.shownProgress;
  std::wstring text = statusLine(p);
  // The figures in the line's units (MiB), to the hundredth.
  if (p.progressTotal != 0) text += L"\n" + formatMebibytes(p.progressDone) + L" / " + formatMebibytes(p.progressTotal);
  const std::string cause = technicalCause(p);
  if (!cause.empty()) text += L"\n" + utf8ToWide(cause);
  return text;
}

// A tip on show follows the reports: it asks for its text again.
void refreshTooltip(LauncherWindow& w) {
  if (!w.tooltip.window || !IsWindowVisible(w.tooltip.window)) return;
  TOOLINFOW tool = {};
  tool.cbSize = sizeof(tool);
  tool.hwnd = w.window;
  tool.uId = 1;
  tool.lpszText = LPSTR_TEXTCALLBACKW;
  SendMessageW(w.tooltip.window, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

// Changes the shared record and posts nothing: the window sees the new status at its next
// refreshShown.
void setReportedStatus(LauncherWindow& w, UpdateStatus code) {
  Locked hold(w.shared->channel.lock);
  w.shared->channel.reported.statusCode = code;
}

// The end of a repair the player asked for: what it found, in a box.
void reportRepair(LauncherWindow& w, RunResult code, const RepairSummary& r) {
  logPrintf("repair from the window ended (%d): %s", static_cast<int>(code), repairSummaryLine(r).c_str());
  if (code != RunResult::UpToDate) return;  // the failure shows with its advice and Retry
  const std::wstring text = repairResultText(r);
  MessageBoxW(w.window, text.c_str(), uiText(L"OrvaneFerrow"), MB_OK | MB_ICONINFORMATION);
}

void onUpdateDone(LauncherWindow& w, RunResult code, UpdateResult* raw) {
  std::unique_ptr<UpdateResult> result(raw);  // freed exactly once, whatever happens below
  const bool repaired = w.runs.repairRunning;
  if (code != RunResult::Replaced && w.hooks.updateDone) w.hooks.updateDone();
  w.workerThread.reset();
  endPause(w);
  w.settings.resourceChoiceChanged = false;
  refreshShown(w);
  if (code == RunResult::Replaced) {
    const std::string digest = result ? result->relaunchDigest : std::string();
    if (w.hooks.relaunch && w.hooks.relaunch(digest)) {
      DestroyWindow(w.window);
      return;
    }
    setReportedStatus(w, UpdateStatus::SelfUpdateFailed);
    if (!w.hooks.retakeGuard || w.hooks.retakeGuard()) {
      startUpdateWorker(w, false);
    } else {
      // Another launcher took the folder while ours was handing over: no second run here.
      logPrintf("another launcher took this directory during the relaunch; no second update run");
      refreshShown(w);
    }
  } else if (code != RunResult::Cancelled) {
    w.startEnabled = true;
    w.runs.warnOutOfDate = isFailure(w.shownProgress.statusCode);
    if (code == RunResult::UpToDate) w.runs.gameInstalled = true;
    w.runs.repairRunning = false;
    if (repaired && result) reportRepair(w, code, result->repair);
    if (result && result->skinImagesUpdated) reloadSkin(w);
    if (result && result->screenListUpdated) rebuildResolutionList(w);
    if (code == RunResult::UpToDate && result) startPredownload(w, result->installed);
  }
  invalidate(w);
}

void onTooltipText(LauncherWindow& w, NMTTDISPINFOW* info) {
  const UINT_PTR tool = info->hdr.idFrom;
  w.tooltip.text = tool == kResourcesTool    ? uiText(L"游戏资源与语音包")
                   : tool == kRepairTool     ? uiText(L"校验并修复游戏文件")
                   : tool == kSpeedLimitTool ? uiText(L"下载限速")
                                             : tooltipText(w);
  info->lpszText = const_cast<wchar_t*>(w.tooltip.text.c_str());
}

void paint(LauncherWindow& w) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w.window, &ps);
  composeFrame(w);
  w.backBuffer.present(dc, ps.rcPaint);
  EndPaint(w.window, &ps);
}

void onInput(LauncherWindow& w, UINT message, WPARAM wParam, LPARAM lParam) {
  const POINT at = toLayout(w, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
  const int x = at.x, y = at.y;
  switch (message) {
    case WM_MOUSEMOVE: onMouseMove(w, x, y); break;
    case WM_MOUSELEAVE: onMouseLeave(w); break;
    case WM_LBUTTONDOWN: onLeftButtonDown(w, x, y); break;
    case WM_LBUTTONUP: onLeftButtonUp(w, x, y); break;
    case WM_MOUSEWHEEL:  // screen coordinates
      onMouseWheel(w, GET_WHEEL_DELTA_WPARAM(wParam), {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      break;
    case WM_CAPTURECHANGED: onCaptureChanged(w, reinterpret_cast<HWND>(lParam)); break;
    case WM_KEYDOWN: onKeyDown(w, static_cast<UINT>(wParam)); break;
    default: break;
  }
}

// The window's state rides on the window itself: CreateWindowExW hands it in, and
// WM_NCCREATE (the first message to carry it) stores it in GWLP_USERDATA.
LauncherWindow* stateOf(HWND hwnd, UINT message, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* w = static_cast<LauncherWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w));
    return w;
  }
  return reinterpret_cast<LauncherWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LauncherWindow* w = stateOf(hwnd, message, lParam);
  if (!w) return DefWindowProcW(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_PAINT: paint(*w); return 0;
    case WM_PRINTCLIENT:
      composeFrame(*w);
      w->backBuffer.present(reinterpret_cast<HDC>(wParam), {0, 0, w->backBuffer.width, w->backBuffer.height});
      return 0;
    case WM_DPICHANGED:
      moveToDpi(*w, HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_ERASEBKGND: return 1;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: invalidate(*w); return 0;
    case WM_SETCURSOR:
      if (LOWORD(lParam) == HTCLIENT) {
        setItemCursor(*w);
        return 1;
      }
      break;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (header->hwndFrom == w->tooltip.window && header->code == TTN_GETDISPINFOW) {
        onTooltipText(*w, reinterpret_cast<NMTTDISPINFOW*>(lParam));
        return 0;
      }
      break;
    }
    case WM_MOUSEMOVE:
    case WM_MOUSELEAVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MOUSEWHEEL:
    case WM_CAPTURECHANGED:
    case WM_KEYDOWN: onInput(*w, message, wParam, lParam); return 0;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) closeResolutionList(*w);
      break;
    case WM_SETTINGCHANGE:
    case WM_DISPLAYCHANGE:
      if (message == WM_SETTINGCHANGE && wParam != SPI_SETWORKAREA) break;
      closeResolutionList(*w);
      rebuildResolutionList(*w);
      break;
    case WM_TIMER:
      if (wParam == kRetryTimer) {
        if (!retryCounting(w->shownProgress, GetTickCount())) KillTimer(hwnd, kRetryTimer);
        invalidate(*w);
        refreshTooltip(*w);
        return 0;
      }
      if (wParam != kNewsTimer) break;
      fetchWebNews(*w);
      return 0;
    case kWebNewsAnswerMessage: takeWebNewsAnswer(*w, lParam); return 0;
    case kMsgProgress:
      refreshShown(*w);
      invalidate(*w);
      refreshTooltip(*w);
      return 0;
    case kMsgUpdateDone:
      onUpdateDone(*w, static_cast<RunResult>(wParam), reinterpret_cast<UpdateResult*>(lParam));
      return 0;
    case WM_SYSCOMMAND:  // Alt+F4 and the system menu's close, as the close button
      if ((wParam & 0xFFF0) == SC_CLOSE && !confirmClose(*w)) return 0;
      break;
    case WM_CLOSE:
      SetEvent(w->shared->quitEvent.get());
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void createFonts(LauncherWindow& w) {
  const wchar_t* face = fontInstalled(L"Microsoft YaHei") ? L"Microsoft YaHei" : L"SimSun";
  const struct { int height, weight; } table[kFontCount] = {{18, 400}, {16, 400}, {18, 700}, {23, 700}, {17, 700},
                                                           {14, 400}, {15, 400}, {15, 700}, {13, 400}, {12, 400}};
  for (int i = 0; i < kFontCount; ++i)
    w.fonts[i].reset(CreateFontW(-table[i].height, 0, 0, 0, table[i].weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, face));
}

bool registerClass(LauncherWindow& w) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = windowProc;
  wc.hInstance = w.instance;
  wc.hIcon = LoadIconW(w.instance, MAKEINTRESOURCEW(101));
  wc.hIconSm = static_cast<HICON>(LoadImageW(w.instance, MAKEINTRESOURCEW(101), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kClassName;
  return RegisterClassExW(&wc) != 0;
}

// Centred in the work area (not above its top), or KVLAUNCHER_WINPOS "x,y"; the window's
// DPI is its monitor's.
POINT windowPosition(bool* fromVariable, int* dpi) {
  RECT work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  *fromVariable = false;
  wchar_t value[64] = {};
  const DWORD length = GetEnvironmentVariableW(L"KVLAUNCHER_WINPOS", value, 64);
  int x = 0, y = 0;
  if (length > 0 && length < 64 && swscanf(value, L"%d,%d", &x, &y) == 2) {
    *fromVariable = true;
    *dpi = monitorDpi({x, y});
    return {x, y};
  }
  *dpi = monitorDpi({(work.left + work.right) / 2, (work.top + work.bottom) / 2});
  const int width = toDevice(kWidth, *dpi), height = toDevice(kHeight, *dpi);
  POINT at = {work.left + (work.right - work.left - width) / 2, work.top + (work.bottom - work.top - height) / 2};
  if (at.y < work.top) at.y = work.top;
  return at;
}

// The tooltip's tools and face at the window's DPI (it draws on its own, unscaled).
void scaleTooltip(LauncherWindow& w) {
  if (!w.tooltip.window) return;
  w.tooltip.font.reset(CreateFontW(-toDevice(15, w.dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                   OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH,
                                   fontInstalled(L"Microsoft YaHei") ? L"Microsoft YaHei" : L"SimSun"));
  SendMessageW(w.tooltip.window, WM_SETFONT, reinterpret_cast<WPARAM>(w.tooltip.font.get()), FALSE);
  SendMessageW(w.tooltip.window, TTM_SETMAXTIPWIDTH, 0, toDevice(400, w.dpi));
  const struct {
    UINT_PTR id;
    Box box;
  } tools[] = {{1, layout::kStatusTool},
               {kResourcesTool, layout::kGameResources},
               {kRepairTool, layout::kRepair},
               {kSpeedLimitTool, layout::kSpeedLimit}};
  for (const auto& t : tools) {
    TOOLINFOW tool = {};
    tool.cbSize = sizeof(tool);
    tool.hwnd = w.window;
    tool.uId = t.id;
    tool.rect = rectOf(toDevice(t.box, w.dpi));
    SendMessageW(w.tooltip.window, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

// A new DPI (the window moved to another monitor, or the scale changed): the back buffer,
// the captions, the shape and the tooltip at the new size; the window where the system
// suggests, or where it is.
void moveToDpi(LauncherWindow& w, int dpi, const RECT* suggested) {
  dpi = usableDpi(dpi);
  if (dpi == w.dpi && !suggested) return;
  logPrintf("window DPI %d -> %d", w.dpi, dpi);
  if (dpi != w.dpi) {
    if (!w.backBuffer.create(kWidth, kHeight, dpi)) {
      logPrintf("cannot create the back buffer at %d DPI; staying at %d", dpi, w.dpi);
      w.backBuffer.create(kWidth, kHeight, w.dpi);
      return;
    }
    w.dpi = dpi;
    w.captions = CaptionCache();
    scaleTooltip(w);
  }
  RECT r = {};
  GetWindowRect(w.window, &r);
  if (suggested) r = *suggested;
  SetWindowPos(w.window, nullptr, r.left, r.top, toDevice(kWidth, dpi), toDevice(kHeight, dpi),
               SWP_NOZORDER | SWP_NOACTIVATE);
  applyWindowRegion(w);
  invalidate(w);
}

void createTooltip(LauncherWindow& w) {
  w.tooltip.window = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                     WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                                     CW_USEDEFAULT, CW_USEDEFAULT, w.window, nullptr, w.instance, nullptr);
  if (!w.tooltip.window) return;
  TOOLINFOW tool = {};
  tool.cbSize = sizeof(tool);
  tool.uFlags = TTF_SUBCLASS;
  tool.hwnd = w.window;
  tool.uId = 1;
  tool.lpszText = LPSTR_TEXTCALLBACKW;
  SendMessageW(w.tooltip.window, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  // The game resources button's art has no words: its tip names it.
  tool.uId = kResourcesTool;
  SendMessageW(w.tooltip.window, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  tool.uId = kRepairTool;  // the repair button's art has none either
  SendMessageW(w.tooltip.window, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  tool.uId = kSpeedLimitTool;
  SendMessageW(w.tooltip.window, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  scaleTooltip(w);  // the places, the width and the window's face
}

// After the loop: the quit event stops the run, the news fetch is cancelled and the
// pre-download stopped; within one wait of 3 s for all, a worker still busy is left running
// with everything it uses (the shared block is its own, not the window's).
void finishWorker(LauncherWindow& w) {
  SetEvent(w.shared->quitEvent.get());
  const ULONGLONG end = GetTickCount64() + 3000;
  if (w.hooks.webNews.stop) w.hooks.webNews.stop(3000);
  // The pre-download stops too: the instance guard is released after this, and another
  // launcher may then take the folder.
  const ULONGLONG afterNews = GetTickCount64();
  leavePredownload(w, afterNews < end ? static_cast<unsigned long>(end - afterNews) : 0);
  if (!w.workerThread) return;
  const ULONGLONG now = GetTickCount64();
  if (WaitForSingleObject(w.workerThread.get(), now < end ? static_cast<DWORD>(end - now) : 0) != WAIT_OBJECT_0)
    logPrintf("update worker still busy at exit; leaving it (partial downloads resume next time)");
  w.workerThread.reset();
}

int runWindow(LauncherWindow& w) {
  loadSettings(w.settings);
  w.windowed = w.settings.windowed != 0;
  becomeDpiAware();  // before the first window, so that the system scales none of ours
  rebuildResolutionList(w);
  reloadSkin(w);
  bool fromVariable = false;
  const POINT at = windowPosition(&fromVariable, &w.dpi);
  if (!w.backBuffer.create(kWidth, kHeight, w.dpi)) {
    logPrintf("cannot create the back buffer");
    return 1;
  }
  createFonts(w);
  loadBuiltInArt(w.art);
  loadWindowNews(w);
  if (previewMode) applyPreviewOverrides(w);
  registerClass(w);
  std::wstring title = uiText(L"OrvaneFerrow");
  if (previewMode) title += uiText(L"（预览）");
  w.window = CreateWindowExW(0, kClassName, title.c_str(), WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX,
                             at.x, at.y, toDevice(kWidth, w.dpi), toDevice(kHeight, w.dpi), nullptr, nullptr,
                             w.instance, &w);
  if (!w.window) {
    logPrintf("CreateWindow failed: %s", errorText(GetLastError()).c_str());
    return 1;
  }
  logPrintf("window at %d DPI: %d x %d", w.dpi, toDevice(kWidth, w.dpi), toDevice(kHeight, w.dpi));
  moveToDpi(w, windowDpi(w.window), nullptr);  // the monitor the window landed on
  w.shared->channel.window.store(w.window);
  applyWindowRegion(w, false);
  if (w.dialog.open) prepareResourcesDialog(w);  // the preview opened it
  createTooltip(w);
  ShowWindow(w.window, fromVariable ? SW_SHOWNOACTIVATE : SW_SHOW);
  UpdateWindow(w.window);
  if (!previewMode) {
    ReleaseState state;
    std::string unreadable;
    w.runs.installedVersion = loadReleaseState(state, unreadable) ? state.highestVersion : -1;
    w.runs.gameInstalled = w.runs.installedVersion >= 0;
    startUpdateWorker(w, w.settings.autoUpdateLauncher);
  }
  if (w.settings.webNews && w.hooks.webNews.fetch) {
    fetchWebNews(w);
    SetTimer(w.window, kNewsTimer, 300000, nullptr);
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

}  // namespace

void invalidate(LauncherWindow& w) {
  // reloadSkin runs before the window exists, hence the test. FALSE skips the erase, since paint
  // covers the invalid area.
  if (w.window) InvalidateRect(w.window, nullptr, FALSE);
}

void reloadSkin(LauncherWindow& w) {
  loadSkin(w.skin, w.settings.locale);
  // After loadSkin, because the region is built from the new skin's first image.
  applyWindowRegion(w);
  invalidate(w);
}

void applyWindowRegion(LauncherWindow& w, bool redraw) {
  if (!w.window) return;
  UniqueRegion region = buildWindowRegion(w.skin[0], w.dpi);
  if (region && w.dialog.open) {  // without a region the window is a rectangle: the dialog fits
    const Box d = toDevice(layout::kDialog, w.dpi);
    const int corner = toDevice(layout::kDialogCorner, w.dpi);
    const UniqueRegion panel(CreateRoundRectRgn(d.left, d.top, d.right + 1, d.bottom + 1, corner, corner));
    CombineRgn(region.get(), region.get(), panel.get(), RGN_OR);
  }
  // The window owns the region it is given; none makes it rectangular again.
  SetWindowRgn(w.window, region.release(), redraw);
}

POINT toLayout(const LauncherWindow& w, POINT device) {
  return {toLogical(device.x, w.dpi), toLogical(device.y, w.dpi)};
}

POINT toScreenPixels(const LauncherWindow& w, POINT logical) {
  return {toDevice(logical.x, w.dpi), toDevice(logical.y, w.dpi)};
}

void setWindowTitle(LauncherWindow& w) {
  std::wstring title = uiText(L"OrvaneFerrow");
  if (previewMode) title += uiText(L"（预览）");
  SetWindowTextW(w.window, title.c_str());
}

void startUpdateWorker(LauncherWindow& w, bool allowSelfUpdate, bool repair) {
  if (previewMode) return;
  if (w.settings.localTest) {
    setReportedStatus(w, UpdateStatus::Complete);
    refreshShown(w);
    w.startEnabled = true;
    logPrintf("LocalTest: using the independent client files; update downloads skipped");
    invalidate(w);
    return;
  }
  w.startEnabled = false;
  endPause(w);
  auto job = std::make_unique<WorkerJob>();
  job->shared = w.shared;
  job->settings = w.settings;
  job->relaunchMarker = w.relaunchMarker;
  job->allowSelfUpdate = allowSelfUpdate;
  job->repair = repair;
  job->window = w.window;
  w.workerThread.reset(CreateThread(nullptr, 0, updateWorker, job.get(), 0, nullptr));
  if (!w.workerThread) {
    logPrintf("CreateThread failed: %s", errorText(GetLastError()).c_str());
    w.startEnabled = true;
    return;
  }
  job.release();
}

namespace {

void rerunUpdate(LauncherWindow& w, bool allowSelfUpdate, bool repair) {
  // The new run starts from "checking" with no progress and no resources report yet.
  const auto reset = [](UpdateProgress& p) {
    p.resourcesReceived = false;
    p.statusCode = UpdateStatus::Checking;
    p.progressKind = ProgressKind::Work;
    p.progressDone = p.progressTotal = 0;
  };
  {
    Locked hold(w.shared->channel.lock);
    reset(w.shared->channel.reported);
  }
  stopPredownload(w);  // one run at a time moves bytes
  reset(w.shownProgress);
  w.runs.repairRunning = repair;
  startUpdateWorker(w, allowSelfUpdate, repair);
  if (!w.workerThread) w.runs.repairRunning = false;
  invalidate(w);
}

}  // namespace

void restartUpdate(LauncherWindow& w, bool repair) { rerunUpdate(w, false, repair); }

void retryUpdate(LauncherWindow& w) { rerunUpdate(w, w.settings.autoUpdateLauncher, false); }

void retryWithoutWaiting(LauncherWindow& w) {
  logPrintf("retry now pressed: the waiting attempt starts at once");
  // The countdown ends here (unless a newer one came meanwhile); the next report tells
  // how the attempt went.
  const DWORD now = GetTickCount();
  {
    Locked hold(w.shared->channel.lock);
    UpdateProgress& reported = w.shared->channel.reported;
    if (reported.retryAttempt == w.shownProgress.retryAttempt) reported.retryAt = now;
  }
  w.shownProgress.retryAt = now;
  retryNow();
  invalidate(w);
}

int runLauncherWindow(HINSTANCE instance, const std::string& relaunchMarker, const WindowHooks& hooks) {
  auto w = std::make_unique<LauncherWindow>();
  w->instance = instance;
  w->relaunchMarker = relaunchMarker;
  w->hooks = hooks;
  w->shared = std::make_shared<WorkerShared>();
  w->shared->quitEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const int code = runWindow(*w);
  finishWorker(*w);
  if (hooks.releaseGuard) hooks.releaseGuard();
  if (code == 0) logPrintf("launcher exit");
  return code;
}

namespace {
struct FindState {
  HWND found;
};
// TRUE goes on to the next window, FALSE ends the search. The class name alone is not enough,
// since a launcher in another directory uses the same one; the folder of the window's process must
// also be baseDir. A process whose path cannot be read is passed over.
BOOL CALLBACK findLauncher(HWND hwnd, LPARAM parameter) {
  auto* state = reinterpret_cast<FindState*>(parameter);
  wchar_t name[64] = {};
  if (!GetClassNameW(hwnd, name, 64) || std::wcscmp(name, kClassName) != 0) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  const std::wstring image = processImagePath(pid);
  if (image.empty() || !sameFile(dirOfPath(image), baseDir)) return TRUE;
  state->found = hwnd;
  return FALSE;
}
}  // namespace

void loadCommonControls() {
  // Not freed: the tooltip's window class lives in this library. A failure is logged and the
  // launcher goes on.
  HMODULE library = LoadLibraryW(L"comctl32.dll");
  using InitFunction = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
  const auto init = library ? reinterpret_cast<InitFunction>(
                                  reinterpret_cast<void*>(GetProcAddress(library, "InitCommonControlsEx")))
                            : nullptr;
  INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_STANDARD_CLASSES};
  if (!init || !init(&controls)) logPrintf("cannot load the common controls: %s", errorText(GetLastError()).c_str());
}

// Returns false when no launcher window from this directory is found.
bool activateExistingWindow() {
  FindState state{nullptr};
  EnumWindows(findLauncher, reinterpret_cast<LPARAM>(&state));
  if (!state.found) return false;
  // SetForegroundWindow does not restore a minimized window, so that is done first.
  if (IsIconic(state.found)) ShowWindow(state.found, SW_RESTORE);
  SetForegroundWindow(state.found);
  return true;
}
