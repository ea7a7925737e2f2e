// Small GDI painters on the back buffer's DC: round rectangles, text, filled triangles and
// the tick. Pens, brushes and fonts other than the window's own are made and freed around
// each use. Window thread only.
#pragma once
#include <windows.h>

#include <string>

// fill null: outline only.
void roundRect(HDC dc, RECT r, int corner, COLORREF border, const COLORREF* fill);
void drawText(HDC dc, HFONT font, const std::wstring& s, RECT r, COLORREF colour, UINT format);
void triangle(HDC dc, POINT a, POINT b, POINT c, COLORREF colour);
void fillBox(HDC dc, RECT r, COLORREF colour);
void frameBox(HDC dc, RECT r, COLORREF colour);
// The tick as text when the face has it; drawn as two strokes otherwise (GDI does not fall
// back to another face per glyph, and some CJK faces lack U+2713).
void drawTick(HDC dc, HFONT font, RECT box, COLORREF colour);
// Whether the font has a glyph for c.
bool fontHasGlyph(HDC dc, HFONT font, wchar_t c);
