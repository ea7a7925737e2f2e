// Small GDI painters on the back buffer's DC: round rectangles, text and its width, filled
// triangles, lines and the tick. Pens and brushes are made and freed around each use; fonts
// are the caller's. Window thread only.
#pragma once
#include <windows.h>

#include <string>

#include "formats/window_layout.h"

inline RECT rectOf(const Box& b) { return {b.left, b.top, b.right, b.bottom}; }

// fill null: outline only.
void roundRect(HDC dc, RECT r, int corner, COLORREF border, const COLORREF* fill);
void drawText(HDC dc, HFONT font, const std::wstring& s, RECT r, COLORREF colour, UINT format);
// The width of the text in the font, in pixels (GetTextExtentPoint32W).
int textWidth(HDC dc, HFONT font, const std::wstring& s);
void triangle(HDC dc, POINT a, POINT b, POINT c, COLORREF colour);
void polyline(HDC dc, const POINT* points, int count, int thickness, COLORREF colour);
void fillBox(HDC dc, RECT r, COLORREF colour);
void frameBox(HDC dc, RECT r, COLORREF colour);
// The tick as text when the face has it; drawn as two strokes otherwise (GDI does not fall
// back to another face per glyph, and some CJK faces lack U+2713).
void drawTick(HDC dc, HFONT font, RECT box, COLORREF colour);
// Whether the font has a glyph for c.
bool fontHasGlyph(HDC dc, HFONT font, wchar_t c);
