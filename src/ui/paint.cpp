// Composing a frame into the back buffer: the background, the built-in button art, the
// captions, the language button, the progress line and the version. The controls, the
// news panel and the dialog draw through their own call points.
#include <windows.h>

#include <algorithm>

#include "base/files.h"
#include "base/process.h"
#include "base/wintext.h"
#include "ui/controls.h"
#include "ui/draw.h"
#include "ui/ui_text.h"
#include "ui/window_state.h"

namespace {

bool focused(const LauncherWindow& w, WindowItem item) { return GetFocus() == w.window && w.focusItem == item; }

int itemState(const LauncherWindow& w, WindowItem item) {
  if (w.pressedItem == item && w.hotItem == item) return 2;
  return w.hotItem == item || focused(w, item) ? 1 : 0;
}

int startState(const LauncherWindow& w) {
  if (previewMode && w.forcedArtState >= 0) return w.forcedArtState;
  if (!w.startEnabled) return 3;
  return itemState(w, WindowItem::StartGame);
}

CaptionRequest caption(const wchar_t* s, RECT r, int em, int spacing, int align, int style, int state, bool display) {
  CaptionRequest q;
  q.text = s;
  q.rect = r;
  q.em = em;
  q.spacing = spacing;
  q.align = align;
  q.style = style;
  q.state = state;
  q.display = display;
  return q;
}

void drawCaptions(LauncherWindow& w) {
  Surface& s = w.backBuffer;
  CaptionCache& c = w.captions;
  const bool english = englishUi();
  c.draw(s, caption(uiText(L"江湖公告"), {638, 325, 971, 367}, 28, 6, -1, 1, 0, true));
  const WindowItem link = w.newsDetail ? WindowItem::Back : WindowItem::More;
  c.draw(s, caption(uiText(w.newsDetail ? L"返回公告" : L"查看更多"), {995, 329, 1080, 361}, 17, 0, 0, 2,
                    itemState(w, link), false));
  c.draw(s, caption(uiText(L"分辨率："), {205, 672, 301, 702}, 16, 0, 1, 2, 0, false));
  c.draw(s, caption(uiText(L"窗口模式"), {535, 672, english ? 634 : 617, 702}, 16, 0, -1, 2,
                    itemState(w, WindowItem::WindowMode), false));
  c.draw(s, caption(uiText(L"官方网站"), {649, 672, 749, 702}, 16, 0, 0, 2, itemState(w, WindowItem::Website), false));
  const wchar_t* start = uiLocale == L"zh-CN" ? L"进入游戏" : english ? uiText(L"进入游戏") : L"進入遊戲";
  c.draw(s, caption(start, {810, 614, 1062, 682}, 36, 18, 0, 0, startState(w), true));
}

void drawLanguageButton(LauncherWindow& w) {
  HDC dc = w.backBuffer.dc;
  const bool lit = w.hotItem == WindowItem::Language || w.focusItem == WindowItem::Language;
  const COLORREF fill = RGB(19, 22, 28);
  roundRect(dc, {830, 282, 1015, 309}, 8, lit ? RGB(249, 218, 177) : RGB(190, 157, 114), &fill);
  drawText(dc, w.fonts[Font16], localeMenuName(localeIndex(uiLocale)), {840, 282, 990, 309}, RGB(247, 234, 210),
       DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  triangle(dc, {997, 293}, {1005, 293}, {1001, 298}, RGB(241, 214, 166));
}

void drawProgress(LauncherWindow& w) {
  HDC dc = w.backBuffer.dc;
  const UpdateProgress& p = w.shownProgress;
  const COLORREF trough = RGB(32, 22, 30), bar = RGB(229, 76, 120);
  roundRect(dc, {256, 642, 558, 655}, 12, RGB(203, 172, 129), &trough);
  const int filled = progressFillWidth(p.progressDone, p.progressTotal, p.statusCode);
  if (filled > 0) {
    roundRect(dc, {258, 644, 258 + filled, 653}, 8, RGB(255, 168, 180), &bar);
    if (filled + 255 > 261) w.backBuffer.fillRect({261, 646, filled + 255, 647}, 0x00FFA5B8);
  }
  drawText(dc, w.fonts[Font16], statusLine(p), {178, 635, 252, 661}, RGB(247, 234, 210),
       DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
  const bool sizes = p.progressKind == 1 && p.progressTotal != 0 &&
                     (p.statusCode == 3 || p.statusCode == 5 || p.statusCode == 6 || p.statusCode == 7);
  if (sizes)
    drawText(dc, w.fonts[Font16], formatMegabytes(p.progressDone) + L" / " + formatMegabytes(p.progressTotal),
         {258, 623, 558, 641}, RGB(223, 204, 189), DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
  std::wstring version = uiText(L"版本：");
  if (!p.hasVersion) version += L"--";
  else if (!p.versionLabel.empty()) version += widenAscii(p.versionLabel);
  else version += formatWide(L"%lld", static_cast<long long>(p.version));
  drawText(dc, w.fonts[Font16], version, {576, 636, 749, 661}, RGB(247, 234, 210), DT_LEFT | DT_VCENTER | DT_SINGLELINE);
}

}  // namespace

void composeFrame(LauncherWindow& w) {
  Surface& s = w.backBuffer;
  s.copyImage(w.skin[0]);
  int row = 0;
  const int state = w.dialogOpen ? 0 : itemState(w, WindowItem::GameResources);
  if (const Image* art = resourcesButtonFrame(w.art, uiLocale, state, &row))
    s.drawImage(369, 546, *art, 0, 80 * row, 208, 80);
  drawCaptions(w);
  drawLanguageButton(w);
  drawProgress(w);
  paintControls(w);
  if (w.news.paint) w.news.paint(w);
  paintResolutionList(w);
  if (w.dialogOpen && w.dialog.paint) w.dialog.paint(w);
}
