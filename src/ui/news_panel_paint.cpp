// Painting of the news panel with plain GDI on the window's back buffer DC.
#include <algorithm>

#include "ui/draw.h"
#include "ui/news_panel.h"

namespace {

// The lines are already wrapped, so each is drawn as a single line. normal16 should be the font
// they were measured with, or they may run past the right edge.
void paintDetail(const NewsPanel& panel, HDC dc, const NewsPaintTools& tools) {
  for (int k = 0; k < layout::kNewsLinesVisible; ++k) {
    const size_t line = static_cast<size_t>(panel.detailFirstLine + k);
    if (line >= panel.detailLines.size()) break;
    const int top = layout::kNewsList.top + layout::kNewsLineHeight * k;
    drawText(dc, tools.normal16, panel.detailLines[line],
             RECT{layout::kNewsList.left, top, layout::kNewsList.right, top + layout::kNewsLineHeight}, RGB(247, 234, 210),
             DT_SINGLELINE | DT_LEFT);
  }
}

void paintList(const NewsPanel& panel, HDC dc, const NewsPaintTools& tools) {
  for (int k = 0; k < layout::kNewsRowsVisible; ++k) {
    const int index = panel.firstVisible + k;
    if (index >= static_cast<int>(panel.items.size())) break;
    const int top = layout::kNewsList.top + layout::kNewsRowHeight * k;
    const RECT row = {layout::kNewsList.left, top, layout::kNewsList.right, top + layout::kNewsRowHeight};
    const bool lit = index == panel.hotItem || index == panel.focusItem;
    if (lit) {
      // Darkening comes first, since it changes what is already in the buffer and would dim the
      // marker and the title too. Without dimRect the row is still marked by the bar and the
      // lighter title.
      if (tools.dimRect) tools.dimRect(row, 205);
      fillBox(dc, RECT{row.left, row.top + 4, row.left + 2, row.bottom - 4}, RGB(240, 157, 174));
    }
    // The title ends 26 pixels before the right edge and the arrow's box starts at 21, which
    // leaves a gap of 5 even after an ellipsis.
    drawText(dc, tools.normal18, panel.items[index].title, RECT{row.left + 2, row.top, row.right - 26, row.bottom},
             lit ? RGB(255, 198, 209) : RGB(247, 234, 210), DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
    drawText(dc, tools.bold23, L"\x203A", RECT{row.right - 21, row.top, row.right, row.bottom}, RGB(240, 207, 160),
             DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    // Separators go below rows 0 to 2 and not below the fourth, so the 3 has to follow any change
    // of kNewsRowsVisible.
    if (k < 3) fillBox(dc, RECT{row.left, row.bottom - 1, row.right, row.bottom}, RGB(74, 68, 65));
  }
  if (tools.moreHot) fillBox(dc, rectOf(layout::kMoreUnderline), RGB(244, 193, 161));
}

void paintScrollBar(const NewsPanel& panel, HDC dc, const NewsPaintTools& tools) {
  // The same test as in newsHitTest, so a bar that is not drawn cannot be clicked.
  if (!newsCanScroll(panel)) return;
  const COLORREF track = RGB(49, 40, 40);
  roundRect(dc, rectOf(layout::kNewsScroll), 7, RGB(144, 112, 84), &track);
  // During a drag the thumb stays lit even when the pointer has left it.
  const bool lit = tools.thumbHot || panel.thumbDrag;
  const COLORREF thumb = lit ? RGB(232, 199, 156) : RGB(185, 143, 103);
  roundRect(dc, newsThumbRect(panel), 7, RGB(233, 202, 159), &thumb);
}

}  // namespace

void paintNewsPanel(const NewsPanel& panel, HDC dc, const NewsPaintTools& tools) {
  // Text must not fill its own background over the picture. The old mode is put back because the
  // DC belongs to the caller.
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  if (panel.detail)
    paintDetail(panel, dc, tools);
  else
    paintList(panel, dc, tools);
  paintScrollBar(panel, dc, tools);
  SetBkMode(dc, oldMode);
}
