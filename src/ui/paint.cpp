// Composing a frame into the back buffer: the background, the built-in button art, the
// captions, the language button, the progress line and the version. The controls, the
// news panel and the dialog draw through their own call points.
#include <windows.h>

#include <algorithm>

#include "base/files.h"
#include "base/process.h"
#include "base/wintext.h"
#include "ui/ui_text.h"
#include "ui/window_state.h"

namespace {

void roundRect(HDC dc, RECT r, int corner, COLORREF border, const COLORREF* fill) {
  HPEN pen = CreatePen(PS_SOLID, 1, border);
  HBRUSH brush = fill ? CreateSolidBrush(*fill) : nullptr;
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HGDIOBJ oldBrush = SelectObject(dc, brush ? static_cast<HGDIOBJ>(brush) : GetStockObject(NULL_BRUSH));
  RoundRect(dc, r.left, r.top, r.right, r.bottom, corner, corner);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(pen);
  if (brush) DeleteObject(brush);
}

void text(HDC dc, HFONT font, const std::wstring& s, RECT r, COLORREF colour, UINT format) {
  HGDIOBJ old = SelectObject(dc, font);
  SetTextColor(dc, colour);
  SetBkMode(dc, TRANSPARENT);
  DrawTextW(dc, s.c_str(), static_cast<int>(s.size()), &r, format | DT_NOPREFIX);
  SelectObject(dc, old);
}

void triangle(HDC dc, POINT a, POINT b, POINT c, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
  const POINT points[3] = {a, b, c};
  Polygon(dc, points, 3);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(brush);
}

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
  text(dc, w.fonts[Font16], localeMenuName(localeIndex(uiLocale)), {840, 282, 990, 309}, RGB(247, 234, 210),
       DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  triangle(dc, {997, 293}, {1005, 293}, {1001, 298}, RGB(241, 214, 166));
}

void drawProgress(LauncherWindow& w) {
  HDC dc = w.backBuffer.dc;
  const UpdateProgress& p = w.shownProgress;
  const COLORREF trough = RGB(32, 22, 30), bar = RGB(229, 76, 120);
  roundRect(dc, {256, 642, 558, 655}, 12, RGB(203, 172, 129), &trough);
  int filled = p.progressTotal ? static_cast<int>(double(p.progressDone) * 298.0 / double(p.progressTotal)) : 0;
  if (p.statusCode == 7) filled = 298;
  if (filled > 0) {
    filled = std::min(filled, 298);
    roundRect(dc, {258, 644, 258 + filled, 653}, 8, RGB(255, 168, 180), &bar);
    if (filled + 255 > 261) w.backBuffer.fillRect({261, 646, filled + 255, 647}, 0x00FFA5B8);
  }
  text(dc, w.fonts[Font16], statusLine(p), {178, 635, 252, 661}, RGB(247, 234, 210),
       DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
  const bool sizes = p.progressKind == 1 && p.progressTotal != 0 &&
                     (p.statusCode == 3 || p.statusCode == 5 || p.statusCode == 6 || p.statusCode == 7);
  if (sizes)
    text(dc, w.fonts[Font16], formatMegabytes(p.progressDone) + L" / " + formatMegabytes(p.progressTotal),
         {258, 623, 558, 641}, RGB(223, 204, 189), DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
  std::wstring version = uiText(L"版本：");
  if (!p.hasVersion) version += L"--";
  else if (!p.versionLabel.empty()) version += widenAscii(p.versionLabel);
  else version += formatWide(L"%lld", static_cast<long long>(p.version));
  text(dc, w.fonts[Font16], version, {576, 636, 749, 661}, RGB(247, 234, 210), DT_LEFT | DT_VCENTER | DT_SINGLELINE);
}

bool fontHasGlyph(HDC dc, HFONT font, wchar_t c) {
  HGDIOBJ old = SelectObject(dc, font);
  WORD glyph = 0xFFFF;
  const DWORD done = GetGlyphIndicesW(dc, &c, 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS);
  SelectObject(dc, old);
  return done != GDI_ERROR && glyph != 0xFFFF;
}

// The tick as text when the face has it; drawn as two strokes otherwise (GDI does not fall
// back to another face per glyph, and some CJK faces lack U+2713).
void drawTick(HDC dc, HFONT font, RECT box, COLORREF colour) {
  if (fontHasGlyph(dc, font, L'\u2713')) {
    text(dc, font, L"\u2713", box, colour, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    return;
  }
  HPEN pen = CreatePen(PS_SOLID, 2, colour);
  HGDIOBJ old = SelectObject(dc, pen);
  const POINT stroke[3] = {{box.left + 4, box.top + 9}, {box.left + 8, box.top + 13}, {box.left + 15, box.top + 5}};
  Polyline(dc, stroke, 3);
  SelectObject(dc, old);
  DeleteObject(pen);
}

// The resolution box and the window mode box as they look with no list open; the
// controls module owns their contents and states.
void drawControls(LauncherWindow& w) {
  HDC dc = w.backBuffer.dc;
  const COLORREF fill = RGB(19, 22, 28);
  roundRect(dc, {306, 671, 483, 701}, 8, RGB(190, 157, 114), &fill);
  triangle(dc, {459, 683}, {471, 683}, {465, 689}, RGB(241, 214, 166));
  roundRect(dc, {510, 677, 529, 696}, 4, RGB(201, 163, 117), &fill);
  if (w.windowed) drawTick(dc, w.fonts[Font18Bold], {510, 677, 529, 696}, RGB(251, 191, 197));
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
  drawControls(w);
  if (w.news.paint) w.news.paint(w);
}
