// Painting of the news panel with plain GDI on the window's back buffer DC.
#include <algorithm>

#include "ui/news_panel.h"

namespace {

void fill(HDC dc, const RECT& r, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

void roundRect(HDC dc, const RECT& r, COLORREF border, COLORREF inside) {
  HPEN pen = CreatePen(PS_SOLID, 1, border);
  HBRUSH brush = CreateSolidBrush(inside);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  RoundRect(dc, r.left, r.top, r.right, r.bottom, 7, 7);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(brush);
  DeleteObject(pen);
}

void text(HDC dc, const std::wstring& s, RECT r, HFONT font, COLORREF colour, UINT format) {
  HGDIOBJ old = SelectObject(dc, font);
  SetTextColor(dc, colour);
  DrawTextW(dc, s.c_str(), static_cast<int>(s.size()), &r, format | DT_NOPREFIX);
  SelectObject(dc, old);
}

void paintDetail(const NewsPanel& panel, HDC dc, const NewsPaintTools& tools) {
  for (int k = 0; k < kNewsLinesVisible; ++k) {
    const size_t line = static_cast<size_t>(panel.detailFirstLine + k);
    if (line >= panel.detailLines.size()) break;
    const int top = kNewsListRect.top + kNewsLineHeight * k;
    text(dc, panel.detailLines[line], RECT{kNewsListRect.left, top, kNewsListRect.right, top + kNewsLineHeight},
         tools.normal16, RGB(247, 234, 210), DT_SINGLELINE | DT_LEFT);
  }
}

void paintList(const NewsPanel& panel, HDC dc, const NewsPaintTools& tools) {
  for (int k = 0; k < kNewsRowsVisible; ++k) {
    const int index = panel.firstVisible + k;
    if (index >= static_cast<int>(panel.items.size())) break;
    const int top = kNewsListRect.top + kNewsRowHeight * k;
    const RECT row = {kNewsListRect.left, top, kNewsListRect.right, top + kNewsRowHeight};
    const bool lit = index == panel.hotItem || index == panel.focusItem;
    if (lit) {
      if (tools.dimRect) tools.dimRect(row, 205);
      fill(dc, RECT{row.left, row.top + 4, row.left + 2, row.bottom - 4}, RGB(240, 157, 174));
    }
    text(dc, panel.items[index].title, RECT{row.left + 2, row.top, row.right - 26, row.bottom}, tools.normal18,
         lit ? RGB(255, 198, 209) : RGB(247, 234, 210), DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
    text(dc, L"\x203A", RECT{row.right - 21, row.top, row.right, row.bottom}, tools.bold23, RGB(240, 207, 160),
         DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    if (k < 3) fill(dc, RECT{row.left, row.bottom - 1, row.right, row.bottom}, RGB(74, 68, 65));
  }
  if (tools.moreHot) fill(dc, RECT{998, 360, 1075, 361}, RGB(244, 193, 161));
}

void paintScrollBar(const NewsPanel& panel, HDC dc, const NewsPaintTools& tools) {
  if (!newsCanScroll(panel)) return;
  roundRect(dc, kNewsScrollRect, RGB(144, 112, 84), RGB(49, 40, 40));
  const bool lit = tools.thumbHot || panel.thumbDrag;
  roundRect(dc, newsThumbRect(panel), RGB(233, 202, 159), lit ? RGB(232, 199, 156) : RGB(185, 143, 103));
}

}  // namespace

void paintNewsPanel(const NewsPanel& panel, HDC dc, const NewsPaintTools& tools) {
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  if (panel.detail)
    paintDetail(panel, dc, tools);
  else
    paintList(panel, dc, tools);
  paintScrollBar(panel, dc, tools);
  SetBkMode(dc, oldMode);
}
