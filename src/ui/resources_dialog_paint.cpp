// Drawing the game resources dialog over the dimmed main window: its art, the tabs and help
// text, the title, the cards, the totals, the message line, the DX11 box and the buttons.
#include <windows.h>

#include <algorithm>

#include "base/process.h"
#include "base/wintext.h"
#include "ui/controls.h"
#include "ui/draw.h"
#include "ui/resources_dialog.h"
#include "ui/ui_text.h"

namespace {

constexpr COLORREF kInk = RGB(245, 234, 202), kGold = RGB(214, 178, 112), kLit = RGB(249, 218, 177);
constexpr COLORREF kSize = RGB(230, 160, 90), kPinkLabel = RGB(236, 110, 150);

// What the drawing functions of one frame share. The view is taken once in paintResourcesDialog,
// so the cards, totals, message and Apply button agree with each other; the tab shown, the hover
// state and the DX11 state are read from w directly.
struct Painter {
  LauncherWindow& w;
  HDC dc;
  DialogView v;

  HFONT font(FontSlot slot) const { return w.font(slot); }
  void text(const std::wstring& s, RECT r, FontSlot slot, COLORREF colour, UINT format) const {
    drawText(dc, font(slot), s, r, colour, format);
  }
  int width(const std::wstring& s, FontSlot slot) const { return textWidth(dc, font(slot), s); }
  // Mouse hover and keyboard focus light an item alike. Both item and index must match; items that
  // exist once, such as the close cross, use index -1.
  bool lit(WindowItem item, int index) const {
    return (w.hotItem == item && w.hotIndex == index) || itemFocused(w, item, index);
  }
  void checkStroke(const layout::Point (&tick)[3]) const {
    const POINT points[3] = {at(tick[0]), at(tick[1]), at(tick[2])};
    polyline(dc, points, 3, 3, RGB(40, 28, 20));
  }
  static POINT at(layout::Point p) { return {p.x, p.y}; }
};

// The text with its %s filled in order; not printf, so a translation cannot ask for more.
std::wstring sized(const wchar_t* key, const std::wstring& a, const std::wstring& b = {}) {
  std::wstring s = uiText(key);
  size_t from = 0;
  for (const std::wstring* arg : {&a, &b}) {
    // Arguments without a mark left are dropped. A second mark in a text called with one argument
    // is replaced by nothing, as b is then empty.
    const size_t at = s.find(L"%s", from);
    if (at == std::wstring::npos) break;
    s.replace(at, 2, *arg);
    // Goes on after the inserted text, so a "%s" inside an argument is not taken for a mark.
    from = at + arg->size();
  }
  return s;
}

void drawBackground(Painter& p) {
  if (const Image* art = resourcesDialogArt(p.w.art, uiLocale)) {
    const Box& d = layout::kDialog;
    // The art's panel is partly translucent: on an opaque ground the news behind it does
    // not show through its empty area.
    const COLORREF ground = RGB(24, 19, 24);
    roundRect(p.dc, rectOf(d), layout::kDialogCorner, ground, &ground);
    p.w.backBuffer.drawImage(d.left, d.top, *art, 0, 0, d.right - d.left, d.bottom - d.top);
    return;
  }
  // Without art for this locale a plain panel with a gold border stands in, and the rest is drawn
  // on it as usual.
  const COLORREF fill = RGB(26, 22, 26);
  roundRect(p.dc, rectOf(layout::kDialog), 12, kGold, &fill);
}

// s of the gradient's row i of n: the ends follow the rounded corners.
int rowInset(int i, int n) {
  // Distance to the nearer end, so top and bottom mirror each other: of 30 rows, 0 and 29 are
  // inset by 5, rows 1 and 28 by 3, and from row 5 to 24 there is no inset.
  const int d = std::min(i, n - 1 - i);
  return d == 0 ? 5 : d == 1 ? 3 : d == 2 ? 2 : d <= 4 ? 1 : 0;
}

void drawTab(Painter& p, int tab) {
  RECT r = rectOf(dialogTabBox(tab, englishUi()));
  // Tab 1 is the voice tab, so exactly one of the two tabs is selected.
  const bool selected = (tab == 1) == p.w.dialog.voiceTab;
  const bool lit = p.lit(WindowItem::DialogTab, tab);
  // Looks pressed just while the mouse is still over the tab it went down on; the selected tab
  // does not sink.
  const bool pressed = !selected && p.w.pressedItem == WindowItem::DialogTab && p.w.pressedIndex == tab &&
                       p.w.hotItem == WindowItem::DialogTab && p.w.hotIndex == tab;
  COLORREF top, bottom;
  if (pressed) top = RGB(34, 29, 32), bottom = RGB(44, 38, 41);
  else if (selected) top = RGB(124, 88, 52), bottom = RGB(66, 44, 30);
  else if (lit) top = RGB(82, 70, 72), bottom = RGB(48, 40, 44);
  else top = RGB(62, 54, 58), bottom = RGB(34, 29, 33);
  const COLORREF border = selected ? (lit ? kLit : kGold) : (lit ? RGB(200, 170, 120) : RGB(104, 92, 84));
  // Moves the rectangle itself, so the border, gradient and label drawn from it below all sink by
  // the same 2 pixels.
  if (pressed) r.top += 2, r.bottom += 2;
  if (!pressed) {
    const COLORREF shadow = RGB(3, 2, 3);
    roundRect(p.dc, {r.left + 1, r.top + 3, r.right + 1, r.bottom + 3}, 7, shadow, &shadow);
  }
  // Filled with the bottom colour first: it shows at the corners, where the inset gradient rows do
  // not reach.
  roundRect(p.dc, r, 7, border, &bottom);
  // The height without the 1 pixel border at top and bottom. The gradient divides by it, but
  // inside the loop, which does not run when n is 0 or less.
  const int n = r.bottom - r.top - 2;
  for (int i = 0; i < n; ++i) {
    // Linear from a towards b in whole numbers: for a selected tab with n = 28, red at row 14 is
    // 124 + 14 * (66 - 124) / 28 = 95.
    const auto mix = [&](int a, int b) { return a + (i * (b - a)) / n; };
    int red = mix(GetRValue(top), GetRValue(bottom)), green = mix(GetGValue(top), GetGValue(bottom)),
        blue = mix(GetBValue(top), GetBValue(bottom));
    // The second row is moved a quarter of the way to a pale cream, as a shine along the top edge.
    // A pressed tab goes without it.
    if (i == 1 && !pressed) red += (255 - red) / 4, green += (240 - green) / 4, blue += (214 - blue) / 4;
    const int s = rowInset(i, n);
    fillBox(p.dc, {r.left + 1 + s, r.top + 1 + i, r.right - 1 - s, r.top + 2 + i}, RGB(red, green, blue));
  }
  const std::wstring name = uiText(tab == 0 ? L"游戏资源" : L"语音包");
  const UINT centred = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
  // The dark copy one pixel lower is the label's shadow, so it has to be drawn before the label.
  p.text(name, {r.left, r.top + 1, r.right, r.bottom + 1}, Font17Bold, RGB(12, 8, 8), centred);
  p.text(name, r, Font17Bold, selected ? RGB(255, 232, 186) : lit ? kInk : RGB(206, 194, 178), centred);
}

// Lays the text out line by line from 18 pixels below the second tab. A line starting with # is a
// heading, drawn without the mark; an empty line is a 12 pixel gap instead of a 24 pixel line.
// Translations have to keep the # and the line breaks to get the same layout.
void drawHelp(Painter& p) {
  const std::wstring help = uiText(p.w.dialog.voiceTab ? L"#语音包\nNPC 和 boss 说的话。\n普通话已经装好，\n别的语言想听再下载。\n\n#怎么切换\n游戏设置 → 声音 →\n配音语言。\n不要了点垃圾桶删掉。"
                                                      : L"#标准版\n画面清晰、占用小，\n默认就装这个。\n\n#高清资源\n近看衣服花纹、建筑\n更细腻，适合独立显卡。\n想要哪块勾哪块，\n不要了点垃圾桶删掉。");
  int y = dialogTabBox(1, englishUi()).bottom + 18;
  size_t start = 0;
  while (start <= help.size()) {
    // On the last line find gives npos, which min turns into the text's end; start then becomes
    // size + 1 and the loop stops.
    const size_t end = std::min(help.find(L'\n', start), help.size());
    const std::wstring line = help.substr(start, end - start);
    if (line.empty()) {
      y += 12;
    } else {
      const bool heading = line[0] == L'#';
      // DT_NOCLIP lets a long line run past the column's right edge instead of being cut, and
      // lines are not wrapped.
      p.text(heading ? line.substr(1) : line, {layout::kDialogHelpLeft, y, layout::kDialogHelpRight, y + 24},
             heading ? Font15Bold : Font15,
             heading ? RGB(236, 110, 150) : RGB(200, 192, 182), DT_LEFT | DT_SINGLELINE | DT_NOCLIP);
      y += 24;
    }
    start = end + 1;
  }
}

void drawTitle(Painter& p) {
  const std::wstring title = uiText(p.w.dialog.voiceTab ? L"语音包" : L"游戏资源");
  const RECT at = rectOf(layout::kDialogTitle);
  p.text(title, at, Font23Bold, kInk, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  // Each tab waits for its own part of the report; until then the title stands without a count.
  if (p.w.dialog.voiceTab ? voiceReady(p.v) : infoReady(p.v)) {
    int installed = 0, shown = 0;
    installedCount(p.v, &installed, &shown);
    // The count starts 12 pixels after the title as measured, since its width changes with tab and
    // language.
    const int w = p.width(title, Font23Bold);
    p.text(formatWide(uiText(L"已安装 %d/%d"), installed, shown),
           {at.left + w + 12, at.top + 6, at.left + w + 212, at.bottom - 4}, Font16,
           RGB(190, 180, 170), DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  }
  const bool lit = p.lit(WindowItem::DialogClose, -1);
  p.text(L"\u00D7", rectOf(layout::kDialogClose), Font23Bold, lit ? RGB(255, 168, 179) : kInk,
         DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void drawBin(Painter& p, const Box& bin, COLORREF colour) {
  const BinGlyph g = binGlyph(bin);
  const auto stroke = [&](const layout::Point* points, int count, int thickness) {
    // Room for the longest stroke, the body with its five points. A glyph with a longer stroke
    // needs a larger array here.
    POINT line[5];
    for (int i = 0; i < count; ++i) line[i] = Painter::at(points[i]);
    polyline(p.dc, line, count, thickness, colour);
  };
  stroke(g.lid, 2, 2);
  stroke(g.handle, 4, 2);
  stroke(g.body, 5, 2);
  for (const auto& rib : g.ribs) stroke(rib, 2, 1);
}

// What tells one card from another. Cards 0 to 2 are the HD packs and 3 and 4 the voices, the same
// numbering as the dialog's ticks; title and description are keys for uiText, not finished text.
struct CardLook {
  int card = -1;  // -1: the base card
  const wchar_t* title;
  const wchar_t* description;
};

void drawCard(Painter& p, int cell, const CardLook& look) {
  const Box card = dialogCardBox(cell);
  const DialogCardParts parts = dialogCardParts(card);
  const RECT r = rectOf(card);
  // The base card has no number in the model, so each model query below is skipped for it: it
  // counts as enabled and ticked and is neither lit nor removable.
  const bool base = look.card < 0;
  const bool enabled = base || cardEnabled(p.v, look.card);
  const bool ticked = base || cardTicked(p.v, look.card);
  const bool installed = !base && cardInstalled(p.v, look.card);
  // The bin belongs to its card: hovering or focusing it lights the card's border too.
  const bool lit = !base && enabled && (p.lit(WindowItem::DialogCard, look.card) ||
                                        p.lit(WindowItem::DialogCardRemove, look.card));
  const COLORREF fill = ticked ? RGB(52, 44, 48) : RGB(38, 34, 38);
  roundRect(p.dc, r, 7, lit ? kLit : ticked ? kGold : RGB(90, 80, 80), &fill);
  // The corner triangle is the ground for the tick, so it comes first. On the base card it is
  // duller, as that tick cannot be changed.
  if (ticked) {
    const layout::Point* c = parts.corner;
    triangle(p.dc, Painter::at(c[0]), Painter::at(c[1]), Painter::at(c[2]), base ? RGB(150, 128, 92) : kGold);
    p.checkStroke(parts.tick);
  } else {
    roundRect(p.dc, rectOf(parts.emptyBox), 3, enabled ? RGB(170, 160, 150) : RGB(100, 92, 90), nullptr);
  }
  const std::wstring title = uiText(look.title);
  p.text(title, rectOf(parts.title), Font17Bold, enabled ? kInk : RGB(150, 140, 130),
         DT_LEFT | DT_SINGLELINE | DT_END_ELLIPSIS);
  if (base && !p.w.dialog.voiceTab) {
    const std::wstring badge = uiText(L"必下资源");
    const Box& row = parts.badge;
    // The badge follows the title's measured width, so it moves along with a longer translation.
    const int left = row.left + p.width(title, Font17Bold) + layout::kBadgeGap, badgeWidth = p.width(badge, Font14);
    const int right = left + badgeWidth + layout::kBadgePadding;
    const COLORREF red = RGB(170, 40, 60);
    roundRect(p.dc, {left, row.top, right, row.bottom}, 4, red, &red);
    p.text(badge, {left + layout::kBadgeTextInset, row.top, right, row.bottom}, Font14, RGB(255, 235, 235),
           DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  }
  p.text(uiText(look.description), rectOf(parts.description), Font14, RGB(170, 160, 150),
         DT_LEFT | DT_SINGLELINE | DT_END_ELLIPSIS);
  // Size, then the state label 12 pixels after it.
  std::wstring size;
  // On the voice tab the base card gets no size, and its label then starts at the left edge of the
  // line.
  if (base && !p.w.dialog.voiceTab) size = infoReady(p.v) ? formatSize(p.v.info.standardTotal) : L"--";
  else if (!base)
    size = !enabled ? L"--" : formatSize(look.card < 3 ? p.v.info.hdSize[look.card] : p.v.info.voiceSize[look.card - 3]);
  const RECT sizeBox = rectOf(parts.sizeLine);
  int x = sizeBox.left;
  if (!size.empty()) {
    p.text(size, sizeBox, Font18Bold, kSize, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    x += p.width(size, Font18Bold) + layout::kCardLabelGap;
  }
  const wchar_t* label = nullptr;
  COLORREF colour = RGB(200, 170, 120);
  if (base) {
    if (infoReady(p.v)) label = L"已安装";
  } else if (enabled) {
    // Installed is the present state and the tick is the wish. Where they agree the label names
    // the state; where they differ it says in pink what Apply will do: delete an installed pack
    // without a tick, download a ticked one that is not there.
    if (installed && ticked) label = L"已安装";
    else if (installed) label = L"应用时删除", colour = kPinkLabel;
    else if (ticked) label = L"应用时下载", colour = kPinkLabel;
    else label = L"未安装", colour = RGB(150, 140, 130);
  }
  if (label) p.text(uiText(label), {x, sizeBox.top, sizeBox.right, sizeBox.bottom}, Font16, colour,
                    DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  if (!base && cardRemovable(p.v, look.card)) {
    // Hover alone turns the bin pink; with keyboard focus just the card's border shows it.
    const bool hot = p.w.hotItem == WindowItem::DialogCardRemove && p.w.hotIndex == look.card;
    drawBin(p, dialogBinBox(card), hot ? RGB(255, 168, 179) : RGB(200, 190, 180));
  }
}

void drawCards(Painter& p) {
  if (!p.w.dialog.voiceTab) {
    drawCard(p, 0, {-1, L"基础资源", L"标准版画质，必须安装"});
    drawCard(p, 1, {0, L"高清 · 人物服装武器", L"人物、服装、武器更清晰"});
    drawCard(p, 2, {1, L"高清 · 地图", L"地面、建筑、花草更清晰"});
    drawCard(p, 3, {2, L"高清 · 特效", L"技能和场景特效更清晰"});
    return;
  }
  drawCard(p, 0, {-1, L"普通话", L"随基础资源安装"});
  const CardLook voices[2] = {{3, L"粤语", L"NPC、boss 的粤语配音"}, {4, L"英语", L"NPC、boss 的英语配音"}};
  for (const CardLook& look : voices) {
    // The cell is asked for, not fixed as on the other tab, because a voice may have none (-1) and
    // is then not drawn.
    const int cell = dialogCardCell(p.v, look.card);
    if (cell >= 0) drawCard(p, cell, look);
  }
}

void drawTotals(Painter& p) {
  const UINT line = DT_LEFT | DT_VCENTER | DT_SINGLELINE;
  const RECT total = rectOf(layout::kDialogCurrentTotal), free = rectOf(layout::kDialogFreeSpace);
  const std::wstring current = uiText(L"当前资源：");
  p.text(current, total, Font16, RGB(200, 190, 180), line);
  // x moves along the line by measured widths, so the label, the amount and the full total follow
  // each other in any language.
  int x = total.left + 2 + p.width(current, Font16);
  const std::wstring now = infoReady(p.v) ? formatSize(p.v.info.currentTotal) : L"--";
  p.text(now, {x, total.top, total.right, total.bottom}, Font18Bold, kSize, line);
  if (infoReady(p.v)) {
    x += p.width(now, Font18Bold) + 8;
    p.text(sized(L"/ 全部装上 %s", formatSize(p.v.info.allHdTotal)), {x, total.top, total.right, total.bottom}, Font16,
           RGB(170, 160, 150), line);
  }
  const std::wstring disk = uiText(L"磁盘可用空间：");
  p.text(disk, free, Font16, RGB(200, 190, 180), line);
  // Exactly enough space still counts as room and shows green.
  const bool room = p.v.freeBytes >= requiredBytes(p.v);
  p.text(formatSize(p.v.freeBytes), {free.left + 2 + p.width(disk, Font16), free.top, free.right, free.bottom},
         Font18Bold, room ? RGB(120, 200, 140) : RGB(236, 90, 100), line);
}

void drawMessage(Painter& p) {
  const DialogLine l = messageLine(p.v);
  // No key means there is nothing to say, and the line stays empty.
  if (!l.key) return;
  p.text(sized(l.key, l.first, l.second), rectOf(layout::kDialogMessage), Font14,
         l.colour == LineColour::Grey ? RGB(200, 190, 180) : RGB(236, 120, 140),
         DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
}

void drawDx11Option(Painter& p) {
  const RECT r = rectOf(layout::kDx11Box);
  const Dx11State& s = p.w.dialog.dx11;
  const bool active = !s.locked, lit = p.lit(WindowItem::Dx11Box, -1);
  // The frame is gold for a tick that is set and not locked. A locked tick is still drawn below,
  // in a duller gold, so the state stays readable.
  const bool on = s.tick && active;
  const COLORREF fill = on ? RGB(52, 44, 48) : RGB(38, 34, 38);
  roundRect(p.dc, r, 7, lit ? kLit : on ? kGold : RGB(90, 80, 80), &fill);
  const Dx11BoxParts parts = dx11BoxParts();
  const RECT box = rectOf(parts.tickBox);
  if (s.tick) {
    const COLORREF full = active ? kGold : RGB(128, 110, 84);
    roundRect(p.dc, box, 4, full, &full);
    p.checkStroke(parts.tick);
  } else {
    const COLORREF empty = RGB(38, 34, 38);
    roundRect(p.dc, box, 4, lit ? kLit : RGB(170, 160, 150), &empty);
  }
  const std::wstring caption = uiText(L"DX11 模式");
  const UINT line = DT_LEFT | DT_VCENTER | DT_SINGLELINE;
  const RECT at = rectOf(parts.caption);
  p.text(caption, at, Font17Bold, active ? kInk : RGB(150, 140, 130), line);
  const int x = at.left + p.width(caption, Font17Bold) + layout::kDx11NoteGap;
  p.text(uiText(L"适合老显卡"), {x, at.top, at.right, at.bottom}, Font14,
         active ? RGB(170, 160, 150) : RGB(120, 112, 104), line | DT_END_ELLIPSIS);
  const Dx11NoteText note = dx11NoteFor(s, p.w.dialog.dx11Note, p.v.graphicsIniExists);
  // Leaves the function, so anything that must be drawn without a note belongs above this line.
  if (!note.text) return;
  const std::wstring text = uiText(note.text);
  const int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), L'\n'));
  const Box& column = layout::kDx11NoteColumn;
  // Shares the column's height among the lines, within 16 to 18 pixels each: in a column 60 high,
  // 3 lines would get 20 and are held to 18, while 4 would get 15 and are raised to 16, 64 in all.
  const int h = std::clamp((column.bottom - column.top) / lines, 16, 18);
  // Centres the block on kDx11NoteCentre, then keeps it inside the column. The max matters when
  // the block is taller than the column: std::clamp needs its upper bound not below the lower one,
  // and the text then starts at the column's top and runs out at the bottom.
  const int top = std::clamp(layout::kDx11NoteCentre - lines * h / 2, column.top, std::max(column.top, column.bottom - lines * h));
  size_t start = 0;
  for (int i = 0; i < lines; ++i) {
    const size_t end = std::min(text.find(L'\n', start), text.size());
    p.text(text.substr(start, end - start), {column.left, top + i * h, column.right, top + (i + 1) * h}, Font14,
           RGB(note.red, note.green, note.blue), line | DT_END_ELLIPSIS);
    start = end + 1;
  }
}

}  // namespace

void paintResourcesDialog(LauncherWindow& w) {
  Surface& s = w.backBuffer;
  // Dims the whole back buffer, so it has to come after the main window's painting and before the
  // panel, which would be darkened too.
  s.dimRect({0, 0, s.width, s.height}, 105);
  Painter p{w, s.dc(), dialogView(w)};
  drawBackground(p);
  // From here on the order is free of overlaps except that all of it lies on the background drawn
  // above.
  for (int tab = 0; tab < 2; ++tab) drawTab(p, tab);
  drawHelp(p);
  drawTitle(p);
  drawCards(p);
  drawTotals(p);
  drawMessage(p);
  // The DX11 box belongs to the resources tab and is left out on the voice tab.
  if (!w.dialog.voiceTab) drawDx11Option(p);
  drawButton(w, rectOf(layout::kDialogCancel), uiText(L"取消"), false, true, WindowItem::DialogCancel);
  // Uses the same view as the message line, so whether Apply is enabled matches the state the
  // message was made from.
  drawButton(w, rectOf(layout::kDialogApply), uiText(L"应用"), true, canApply(p.v), WindowItem::DialogApply);
}
