/*
 * Wraps GDI calls so that each painter selects what it needs and puts the DC's earlier objects
 * back on return. Pens and brushes are declared before the Selected guards, so they are destroyed
 * after being deselected; GDI does not delete a pen or brush that is still selected. Text colour
 * and background mode are not restored, so callers cannot rely on them afterwards.
 */
#include "ui/draw.h"

#include "base/handles.h"

void roundRect(HDC dc, RECT r, int corner, COLORREF border, const COLORREF* fill) {
  UniquePen pen(CreatePen(PS_SOLID, 1, border));
  UniqueBrush brush(fill ? CreateSolidBrush(*fill) : nullptr);
  Selected withPen(dc, pen.get());
  // RoundRect fills with whatever brush is selected, so an outline alone needs the null brush.
  Selected withBrush(dc, brush ? static_cast<HGDIOBJ>(brush.get()) : GetStockObject(NULL_BRUSH));
  RoundRect(dc, r.left, r.top, r.right, r.bottom, corner, corner);
}

void drawText(HDC dc, HFONT font, const std::wstring& s, RECT r, COLORREF colour, UINT format) {
  Selected withFont(dc, font);
  SetTextColor(dc, colour);
  SetBkMode(dc, TRANSPARENT);
  // DT_NOPREFIX draws an ampersand as itself instead of underlining the next character.
  DrawTextW(dc, s.c_str(), static_cast<int>(s.size()), &r, format | DT_NOPREFIX);
}

// Character spacing already set on the DC is included in the result.
int textWidth(HDC dc, HFONT font, const std::wstring& s) {
  Selected withFont(dc, font);
  SIZE size = {};
  GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &size);
  return static_cast<int>(size.cx);
}

void triangle(HDC dc, POINT a, POINT b, POINT c, COLORREF colour) {
  UniqueBrush brush(CreateSolidBrush(colour));
  Selected withBrush(dc, brush.get());
  // Without a pen only the interior is filled, so the right and bottom edges stay unpainted.
  Selected withPen(dc, GetStockObject(NULL_PEN));
  const POINT points[3] = {a, b, c};
  Polygon(dc, points, 3);
}

void polyline(HDC dc, const POINT* points, int count, int thickness, COLORREF colour) {
  UniquePen pen(CreatePen(PS_SOLID, thickness, colour));
  Selected withPen(dc, pen.get());
  Polyline(dc, points, count);
}

void fillBox(HDC dc, RECT r, COLORREF colour) {
  UniqueBrush brush(CreateSolidBrush(colour));
  FillRect(dc, &r, brush.get());
}

void frameBox(HDC dc, RECT r, COLORREF colour) {
  UniqueBrush brush(CreateSolidBrush(colour));
  FrameRect(dc, &r, brush.get());
}

bool fontHasGlyph(HDC dc, HFONT font, wchar_t c) {
  Selected withFont(dc, font);
  WORD glyph = 0xFFFF;
  const DWORD done = GetGlyphIndicesW(dc, &c, 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS);
  // A failed query counts as a missing glyph, which sends callers to their drawn shape.
  return done != GDI_ERROR && glyph != 0xFFFF;
}

void drawTick(HDC dc, HFONT font, RECT box, COLORREF colour) {
  if (fontHasGlyph(dc, font, L'\u2713')) {
    drawText(dc, font, L"\u2713", box, colour, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    return;
  }
  // Fixed offsets from the box's corner; the tick does not scale with the box.
  const POINT stroke[3] = {{box.left + 4, box.top + 9}, {box.left + 8, box.top + 13}, {box.left + 15, box.top + 5}};
  polyline(dc, stroke, 3, 2, colour);
}
