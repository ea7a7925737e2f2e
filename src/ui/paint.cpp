// Composing a frame into the back buffer: the background, the built-in button art, the
// captions, the language button, the progress line and the version, then the controls,
// the news panel, the open list and the dialog.
#include <windows.h>

#include <algorithm>
#include <cmath>

#include "base/files.h"
#include "base/process.h"
#include "base/wintext.h"
#include "formats/start_look.h"
#include "ui/controls.h"
#include "ui/download_controls.h"
#include "ui/draw.h"
#include "ui/resources_dialog.h"
#include "ui/ui_text.h"
#include "ui/window_news.h"
#include "ui/window_state.h"

namespace {

// An item counts as focused only while the window itself has the keyboard focus, so the mark goes
// when another window takes it.
bool focused(const LauncherWindow& w, WindowItem item) { return GetFocus() == w.window && w.focusItem == item; }

ControlState itemState(const LauncherWindow& w, WindowItem item) {
  if (w.pressedItem == item && w.hotItem == item) return ControlState::Pressed;
  return w.hotItem == item || focused(w, item) ? ControlState::Hot : ControlState::Normal;
}

ControlState startState(const LauncherWindow& w) {
  if (previewMode && w.forcedArtState) return *w.forcedArtState;
  if (!w.startEnabled) return ControlState::Disabled;
  return itemState(w, WindowItem::StartGame);
}

// The window's kinds of caption.
constexpr CaptionLook kNewsTitleLook{28, 6, CaptionAlign::Left, CaptionStyle::Title, true};
constexpr CaptionLook kLinkLook{17, 0, CaptionAlign::Centre, CaptionStyle::Label, false};
constexpr CaptionLook kFieldLook{16, 0, CaptionAlign::Right, CaptionStyle::Label, false};
constexpr CaptionLook kOptionLook{16, 0, CaptionAlign::Left, CaptionStyle::Label, false};
constexpr CaptionLook kWebsiteLook{16, 0, CaptionAlign::Centre, CaptionStyle::Label, false};
constexpr CaptionLook kStartLook{36, 18, CaptionAlign::Centre, CaptionStyle::Start, true};

CaptionRequest caption(const wchar_t* text, RECT rect, const CaptionLook& look,
                       ControlState state = ControlState::Normal) {
  return {text, rect, look, state};
}

POINT at(layout::Point p) { return {p.x, p.y}; }

// The background's Start plate in the button's state: moved and tinted in place.
void paintStartPlate(LauncherWindow& w) {
  const ControlState look = startState(w);
  if (look == ControlState::Normal) return;
  Surface& s = w.backBuffer;
  GdiFlush();
  // Walked in device pixels, each tested at its 96-DPI place.
  const Box& logical = layout::kStartGame;
  const Box b = toDevice(logical, s.dpi);
  if (b.right > s.width || b.bottom > s.height) return;
  const int shift = look == ControlState::Pressed ? toDevice(kStartPressedShift, s.dpi) : 0;
  for (int y = b.bottom - 1; y >= b.top; --y)
    for (int x = b.left; x < b.right; ++x) {
      if (!onRoundedBox(logical, kStartPlateRadius, toLogical(x, s.dpi), toLogical(y, s.dpi))) continue;
      const int from = y - shift >= b.top ? y - shift : b.top;
      s.bits[y * s.width + x] = startLookPixel(s.bits[from * s.width + x], look);
    }
}

void drawCaptions(LauncherWindow& w) {
  using namespace layout;
  Surface& s = w.backBuffer;
  CaptionCache& c = w.captions;
  const bool english = englishUi();
  c.draw(s, caption(uiText(L"江湖公告"), rectOf(kNewsTitleCaption), kNewsTitleLook));
  const WindowItem link = w.news.detail ? WindowItem::Back : WindowItem::More;
  c.draw(s, caption(uiText(w.news.detail ? L"返回公告" : L"查看更多"), rectOf(kMore), kLinkLook, itemState(w, link)));
  c.draw(s, caption(uiText(L"分辨率："), rectOf(kResolutionCaption), kFieldLook));
  RECT modeCaption = rectOf(kWindowModeCaption);
  if (english) modeCaption.right = kWindowModeCaptionRightEnglish;
  c.draw(s, caption(uiText(L"窗口模式"), modeCaption, kOptionLook, itemState(w, WindowItem::WindowMode)));
  c.draw(s, caption(uiText(L"官方网站"), rectOf(kWebsiteCaption), kWebsiteLook, itemState(w, WindowItem::Website)));
  const wchar_t* start = uiLocale == L"zh-CN" ? L"进入游戏" : english ? uiText(L"进入游戏") : L"進入遊戲";
  // While a run goes on the button says so rather than look like a button that does nothing.
  // (Outside the preview Start waits only on a run, from the first frame on.)
  if (!previewMode && !w.startEnabled) start = uiText(L"正在更新…");
  c.draw(s, caption(start, rectOf(kStartCaption), kStartLook, startState(w)));
}

void drawLanguageButton(LauncherWindow& w) {
  using namespace layout;
  HDC dc = w.backBuffer.dc();
  const bool lit = w.hotItem == WindowItem::Language || w.focusItem == WindowItem::Language;
  const COLORREF fill = RGB(19, 22, 28);
  roundRect(dc, rectOf(kLanguage), 8, lit ? RGB(249, 218, 177) : RGB(190, 157, 114), &fill);
  drawText(dc, w.font(Font16), localeMenuName(localeIndex(uiLocale)), rectOf(kLanguageText), RGB(247, 234, 210),
           DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  triangle(dc, at(kLanguageArrow[0]), at(kLanguageArrow[1]), at(kLanguageArrow[2]), RGB(241, 214, 166));
}

// The repair button: a small frame like the language button's around a circling arrow;
// dim while a run goes on.
void drawRepairButton(LauncherWindow& w) {
  using namespace layout;
  HDC dc = w.backBuffer.dc();
  const bool active = repairAvailable(w);
  const bool lit = active && (w.hotItem == WindowItem::Repair || w.focusItem == WindowItem::Repair);
  const COLORREF fill = RGB(19, 22, 28);
  roundRect(dc, rectOf(kRepair), 8, lit ? RGB(249, 218, 177) : RGB(190, 157, 114), &fill);
  const COLORREF ink = !active ? RGB(110, 100, 92) : lit ? RGB(255, 236, 200) : RGB(241, 214, 166);
  // Three quarters of a circle from the top going clockwise, the arrowhead at its end.
  const int cx = (kRepair.left + kRepair.right) / 2, cy = (kRepair.top + kRepair.bottom) / 2, r = 7;
  POINT arc[13];
  for (int i = 0; i < 13; ++i) {
    const double a = -1.5707963 + 4.712389 * i / 12;  // -90 to 180 degrees
    arc[i] = {cx + static_cast<LONG>(r * std::cos(a) + 0.5), cy + static_cast<LONG>(r * std::sin(a) + 0.5)};
  }
  polyline(dc, arc, 13, 2, ink);
  triangle(dc, {cx - r - 4, cy - 1}, {cx - r + 4, cy - 1}, {cx - r, cy - 6}, ink);
}

// The whole status on the line above the bar, the figures at its right end; the status
// takes a smaller face before it takes an ellipsis.
void drawStatusLine(LauncherWindow& w) {
  HDC dc = w.backBuffer.dc();
  RECT line = rectOf(layout::kStatusLine);
  const std::wstring figures = lineFigures(w);
  if (!figures.empty()) {
    drawText(dc, w.font(Font16), figures, line, RGB(223, 204, 189), DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    line.right -= textWidth(dc, w.font(Font16), figures) + 16;
  }
  const std::wstring status = lineStatus(w);
  HFONT font = w.font(Font16);
  for (FontSlot smaller : {Font15, Font14, Font13, Font12})
    if (textWidth(dc, font, status) > line.right - line.left) font = w.font(smaller);
  drawText(dc, font, status, line, RGB(247, 234, 210), DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
}

void drawProgress(LauncherWindow& w) {
  using namespace layout;
  HDC dc = w.backBuffer.dc();
  const UpdateProgress& p = w.shownProgress;
  const COLORREF trough = RGB(32, 22, 30), bar = RGB(229, 76, 120);
  roundRect(dc, rectOf(kProgressTrough), 12, RGB(203, 172, 129), &trough);
  const int filled = progressBarWidth(w.progressView, p);
  if (filled > 0) {
    RECT r = rectOf(kProgressBar);
    r.right = r.left + filled;
    roundRect(dc, r, 8, RGB(255, 168, 180), &bar);
    const RECT highlight = {r.left + kProgressHighlightInset, kProgressHighlightTop, r.right - kProgressHighlightInset,
                            kProgressHighlightTop + 1};
    if (highlight.right > highlight.left) w.backBuffer.fillRect(highlight, 0x00FFA5B8);
  }
  drawStatusLine(w);
  if (!retryShown(w))
    drawText(dc, w.font(Font16), progressShare(w.progressView, p), rectOf(kStatusText), RGB(247, 234, 210),
             DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  const std::wstring version = uiText(L"版本：") + versionShown(p, w.runs.installedVersion);
  RECT versionBox = rectOf(kVersion);
  HFONT versionFont = w.font(Font16);
  if (downloadUnderWay(w)) {  // Pause stands at its end: a smaller face before an ellipsis
    versionBox.right = kPauseButton.left - 6;
    for (FontSlot smaller : {Font15, Font14, Font13})
      if (textWidth(dc, versionFont, version) > versionBox.right - versionBox.left) versionFont = w.font(smaller);
  }
  drawText(dc, versionFont, version, versionBox, RGB(247, 234, 210),
           DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
}

// The box a focus ring goes around, with its corner; false for items drawn by the dialog
// or without a place of their own.
bool focusBox(const LauncherWindow& w, Box* box, int* corner) {
  using namespace layout;
  *corner = 8;
  switch (w.focusItem) {
    case WindowItem::StartGame: *box = kStartGame; *corner = 2 * kStartPlateRadius; return true;
    case WindowItem::Minimize: *box = kMinimize; return true;
    case WindowItem::Close: *box = kClose; return true;
    case WindowItem::Language: *box = kLanguage; return true;
    case WindowItem::Repair: *box = kRepair; return true;
    case WindowItem::ResolutionBox: *box = kResolutionBox; return true;
    case WindowItem::WindowMode: {  // the box and its caption
      const int right = englishUi() ? kWindowModeCaptionRightEnglish : kWindowModeCaption.right;
      *box = {kWindowModeHit.left, kWindowModeHit.top, right, kWindowModeHit.bottom};
      return true;
    }
    case WindowItem::Website: *box = kWebsite; return true;
    case WindowItem::More:
    case WindowItem::Back: *box = kMore; return true;
    case WindowItem::GameResources: *box = kGameResources; return true;
    case WindowItem::Retry: *box = kRetryButton; return true;
    case WindowItem::Pause: *box = kPauseButton; return true;
    case WindowItem::SpeedLimit: *box = kSpeedLimit; return true;
    case WindowItem::NewsItem: {
      const int row = w.focusIndex - w.news.firstVisible;
      if (w.news.detail || row < 0 || row >= kNewsRowsVisible) return false;
      *box = {kNewsList.left, kNewsList.top + kNewsRowHeight * row, kNewsList.right,
              kNewsList.top + kNewsRowHeight * (row + 1)};
      *corner = 6;
      return true;
    }
    default: return false;
  }
}

// The keyboard's place, apart from the hover look: a bright double ring just outside the
// item, only while the keyboard moved last.
void paintFocusRing(LauncherWindow& w) {
  Box b;
  int corner = 0;
  if (!w.keyboardFocus || GetFocus() != w.window || w.dialog.open || w.list.open || !focusBox(w, &b, &corner)) return;
  HDC dc = w.backBuffer.dc();
  const RECT outer = {b.left - 4, b.top - 4, b.right + 4, b.bottom + 4};
  const RECT inner = {b.left - 3, b.top - 3, b.right + 3, b.bottom + 3};
  roundRect(dc, outer, corner + 8, RGB(255, 244, 214), nullptr);
  roundRect(dc, inner, corner + 6, RGB(255, 214, 120), nullptr);
}

}  // namespace

void composeFrame(LauncherWindow& w) {
  Surface& s = w.backBuffer;
  s.copyImage(w.skin[0]);
  int row = 0;
  const ControlState state = w.dialog.open ? ControlState::Normal : itemState(w, WindowItem::GameResources);
  if (const Image* art = resourcesButtonFrame(w.art, uiLocale, state, &row)) {
    const Box& b = layout::kGameResourcesArt;
    const int height = b.bottom - b.top;
    s.drawImage(b.left, b.top, *art, 0, height * row, b.right - b.left, height);
  }
  paintStartPlate(w);
  drawCaptions(w);
  drawLanguageButton(w);
  drawRepairButton(w);
  drawProgress(w);
  paintControls(w);
  paintRetry(w);
  paintDownloadControls(w);
  paintWindowNews(w);
  paintFocusRing(w);
  paintResolutionList(w);
  if (w.dialog.open) paintResourcesDialog(w);
}
