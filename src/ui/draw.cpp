#include "ui/draw.h"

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

void drawText(HDC dc, HFONT font, const std::wstring& s, RECT r, COLORREF colour, UINT format) {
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

void fillBox(HDC dc, RECT r, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

void frameBox(HDC dc, RECT r, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  FrameRect(dc, &r, brush);
  DeleteObject(brush);
}

bool fontHasGlyph(HDC dc, HFONT font, wchar_t c) {
  HGDIOBJ old = SelectObject(dc, font);
  WORD glyph = 0xFFFF;
  const DWORD done = GetGlyphIndicesW(dc, &c, 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS);
  SelectObject(dc, old);
  return done != GDI_ERROR && glyph != 0xFFFF;
}

void drawTick(HDC dc, HFONT font, RECT box, COLORREF colour) {
  if (fontHasGlyph(dc, font, L'\u2713')) {
    drawText(dc, font, L"\u2713", box, colour, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    return;
  }
  HPEN pen = CreatePen(PS_SOLID, 2, colour);
  HGDIOBJ old = SelectObject(dc, pen);
  const POINT stroke[3] = {{box.left + 4, box.top + 9}, {box.left + 8, box.top + 13}, {box.left + 15, box.top + 5}};
  Polyline(dc, stroke, 3);
  SelectObject(dc, old);
  DeleteObject(pen);
}
