// Where the launcher window's items are and how a point, the Tab key and a click map onto
// them: the fixed rectangles, the progress bar's width, the resolution list's geometry and
// scroll bar, hit testing and the focus order. Pure: the window hands in what it knows
// (list size, views, panel tests) and gets items back. Any thread.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

// The targets of hit testing and actions; the numbers are shared with the dialog, the news
// panel and the DX11 option.
enum class WindowItem : int {
  None = 0, StartGame, Minimize, Close, ResolutionBox, WindowMode, Website, Language, ListRow, ListUp,
  ListDown, ListThumb, ListPageUp, ListPageDown, NewsItem, More, NewsThumb, NewsTrack, Back, GameResources,
  DialogClose, DialogTab, DialogCard, DialogCardRemove, Dx11Box, DialogCancel, DialogApply, DialogBody,
  Retry,  // after a failed update, in place of the share done
  Repair,  // the small button left of the language button: check and mend the game files
  Pause,       // right of the version while a download runs: pause it, or go on
  SpeedLimit   // the small button left of the repair button: the download's speed limit
};

// How a control shows: the caption art, the Start plate and the button art's rows follow it.
enum class ControlState : int { Normal = 0, Hot, Pressed, Disabled };

// Client pixels; right and bottom exclusive.
struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

struct ItemHit {
  WindowItem item = WindowItem::None;
  int index = -1;
  bool operator==(const ItemHit& o) const { return item == o.item && index == o.index; }
  bool operator!=(const ItemHit& o) const { return !(*this == o); }
};

namespace layout {
constexpr int kWindowWidth = 1152;
constexpr int kWindowHeight = 768;
struct Point {
  int x = 0, y = 0;
};

// The main window's items (hit areas, drawn there too).
constexpr Box kClose{1064, 283, 1098, 309};
constexpr Box kMinimize{1027, 283, 1063, 309};
constexpr Box kLanguage{830, 282, 1015, 309};
constexpr Box kRepair{794, 282, 822, 309};
constexpr Box kSpeedLimit{758, 282, 786, 309};
constexpr Box kNewsPanel{619, 311, 1105, 567};  // the wheel and drag area
constexpr Box kMore{995, 329, 1080, 361};
constexpr Box kGameResources{389, 566, 557, 606};
constexpr Box kStartGame{774, 598, 1089, 700};
constexpr Box kStatusText{178, 635, 252, 661};  // the share done, or Retry after a failure
constexpr Box kStatusLine{178, 612, 750, 637};  // the whole status and the figures, above the bar
constexpr Box kStatusTool{178, 612, 750, 661};
constexpr Box kRetryButton{180, 639, 251, 664};  // in place of the share after a failure  // the tooltip's tool: the line and the share
constexpr Box kProgressTrough{256, 642, 558, 655};
constexpr Box kResolutionBox{306, 671, 483, 701};
constexpr Box kResolutionText{318, 671, 455, 701};
constexpr Box kWindowModeHit{510, 672, 601, 701};
constexpr Box kWindowModeBox{510, 677, 529, 696};
constexpr Box kWebsite{658, 675, 739, 699};
constexpr Box kWebsiteUnderline{661, 698, 729, 699};
constexpr Box kDialog{196, 150, 956, 640};

// What is only drawn: captions, texts, art and marks.
constexpr Box kNewsTitleCaption{638, 325, 971, 367};
constexpr Box kResolutionCaption{205, 672, 301, 702};
constexpr Box kWindowModeCaption{535, 672, 617, 702};
constexpr int kWindowModeCaptionRightEnglish = 634;
constexpr Box kWebsiteCaption{649, 672, 749, 702};
constexpr Box kStartCaption{810, 614, 1062, 682};
constexpr Box kLanguageText{840, 282, 990, 309};
constexpr Point kLanguageArrow[3] = {{997, 293}, {1005, 293}, {1001, 298}};
constexpr Point kResolutionArrow[3] = {{459, 683}, {471, 683}, {465, 689}};
constexpr Box kGameResourcesArt{369, 546, 577, 626};  // one 208 x 80 frame of the button art
constexpr Box kProgressBar{258, 644, 556, 653};       // full; its right end follows the progress
constexpr int kProgressHighlightInset = 3;            // the highlight line, in from both ends
constexpr int kProgressHighlightTop = 646;
constexpr Box kTransferSizes{258, 623, 558, 641};
constexpr Box kVersion{576, 636, 749, 661};
constexpr Box kPauseButton{694, 639, 750, 664};  // at the version's right end while a download runs
constexpr Box kMoreUnderline{998, 360, 1075, 361};

// The news panel's list and detail views and its scroll bar.
constexpr Box kNewsList{640, 377, 1070, 553};
constexpr Box kNewsScroll{1081, 375, 1089, 553};
constexpr int kNewsRowHeight = 44;
constexpr int kNewsRowsVisible = 4;
constexpr int kNewsLineHeight = 22;
constexpr int kNewsLinesVisible = 8;
constexpr int kNewsDetailWidth = 423;

// The game resources dialog.
constexpr int kDialogCorner = 24;  // its part of the window region, one pixel wider and taller
constexpr Box kDialogClose{910, 162, 942, 194};
constexpr Box kDialogCancel{682, 524, 797, 564};
constexpr Box kDialogApply{817, 524, 932, 564};
constexpr Box kDx11Box{682, 586, 932, 626};
constexpr Box kDialogTitle{410, 170, 710, 206};
constexpr int kDialogHelpLeft = 218, kDialogHelpRight = 384;
constexpr Box kDialogMessage{410, 469, 932, 493};
constexpr Box kDialogCurrentTotal{410, 522, 678, 546};
constexpr Box kDialogFreeSpace{410, 550, 678, 574};
constexpr Box kDx11NoteColumn{410, 576, 670, 627};  // the note's lines, centred on kDx11NoteCentre
constexpr int kDx11NoteCentre = 606;

constexpr int kProgressSpan = 298;
constexpr int kListRowHeight = 27;
constexpr int kListRowsVisible = 5;
constexpr int kListBottom = 671;
constexpr int kListBarWidth = 13;
}  // namespace layout

// The generated background, drawn when no background art can be read: a plain stand-in with
// its own plan. Its news area and progress track only suggest those panels and have never
// stood where the window's items are (kNewsPanel, kProgressTrough): the items are drawn over
// the background wherever it puts its plates, and moving these would change its look.
namespace layout {
constexpr Box kFallbackLowerPanel{24, 508, 988, 702};
constexpr Box kFallbackPanelRule{24, 506, 988, 508};  // the rule above the lower panel
constexpr Box kFallbackNewsArea{389, 123, 961, 471};
constexpr Box kFallbackProgressTrack{393, 522, 709, 530};
}  // namespace layout
// One ring of the generated background's frame, `inset` pixels in from the window's edge:
// its top, bottom, left and right lines.
std::array<Box, 4> frameLines(int inset);

// The window is laid out at 96 DPI and drawn at its monitor's DPI. A device pixel lies in a
// scaled box exactly when its logical pixel lies in the box, so what is drawn there is what
// a click there hits.
int toDevice(int logical, int dpi);  // ceil(logical * dpi / 96)
int toLogical(int device, int dpi);  // floor(device * 96 / dpi)
Box toDevice(const Box& b, int dpi);
// A DPI the window can use: 96 for an unknown or absurd answer.
int usableDpi(int dpi);

// The dialog's tab (0 resources, 1 voice packs): the English art has a taller logo.
Box dialogTabBox(int tab, bool english);
// Card cell n of the dialog's two-column grid, 253 x 100.
Box dialogCardBox(int cell);
// The remove mark on a card.
Box dialogBinBox(const Box& card);

// What a dialog card holds, placed from its box.
struct DialogCardParts {
  layout::Point corner[3];  // a ticked card's corner triangle
  layout::Point tick[3];    // the tick's stroke on it
  Box emptyBox;             // an unticked card's box instead
  Box title;
  Box badge;                // the top and bottom of the "required" badge; across, it follows the title
  Box description;
  Box sizeLine;             // the size, then the state label
};
DialogCardParts dialogCardParts(const Box& card);
namespace layout {
constexpr int kBadgeGap = 42;        // from the title's end to the badge
constexpr int kBadgePadding = 12;    // the badge is this much wider than its text
constexpr int kBadgeTextInset = 6;
constexpr int kCardLabelGap = 12;    // from the size to the state label
constexpr int kCardLabelRightInset = 44;  // the label stops short of the bin
}  // namespace layout

// The bin drawn in a card's remove mark: its strokes.
struct BinGlyph {
  layout::Point lid[2], handle[4], body[5], ribs[2][2];
};
BinGlyph binGlyph(const Box& bin);

// The DX11 option's tick box, the tick in it and where its caption begins.
struct Dx11BoxParts {
  Box tickBox;
  layout::Point tick[3];
  Box caption;            // the caption, then its note after kDx11NoteGap
};
Dx11BoxParts dx11BoxParts();
namespace layout {
constexpr int kDx11NoteGap = 19;
}  // namespace layout

// The filled width of the progress bar: done / total of 298 pixels, truncated, 298 when the
// update is complete, never more; 0 draws nothing.
int progressFillWidth(uint64_t done, uint64_t total, bool complete);

// The open resolution list with `count` entries, its first visible row `first`.
struct ListGeometry {
  Box list;           // the rows and the scroll bar
  int rowRight = 0;   // rows end here (left of the scroll bar when there is one)
  int visibleRows = 0;
  bool hasBar = false;
  Box up, down, track, thumb;
};
ListGeometry listGeometry(int count, int first);
int maxListFirst(int count);                  // max(0, count - 5)
int clampListFirst(int row, int count);
// The first row for a thumb dragged to pointerY, gripped gripOffset below its top.
int listFirstForThumb(int count, int pointerY, int gripOffset);

// What the hit test needs to know; the dialog and the news panel answer for their parts.
struct HitContext {
  bool dialogOpen = false;
  std::function<ItemHit(int x, int y)> dialogHit;  // inside the dialog; unset: all of it is DialogBody
  bool listOpen = false;
  int listCount = 0;
  int listFirst = 0;
  bool newsDetail = false;
  bool retryShown = false;
  bool pauseShown = false;
  std::function<ItemHit(int x, int y)> newsHit;    // the news scroll bar and rows; unset: nothing
};
ItemHit hitTest(const HitContext& context, int x, int y);

// The Tab order, built afresh each time.
struct FocusContext {
  bool dialogOpen = false;
  std::vector<ItemHit> dialogOrder;  // the dialog's own order while it is open
  bool newsDetail = false;
  std::vector<int> visibleNews;      // the news items shown in the list view
  bool startEnabled = false;
  bool retryShown = false;
  bool pauseShown = false;
};
std::vector<ItemHit> focusOrder(const FocusContext& context);
// The pair after `current` (before it when backwards), wrapping; the first (last) pair when
// `current` is not in the order; None when the order is empty.
ItemHit nextFocus(const std::vector<ItemHit>& order, const ItemHit& current, bool backwards);

// A release completes a click when it lands on the item it was pressed on; for the items
// with an index (news rows, dialog tabs and cards) on the same index too. A list row counts
// by the row under the pointer at the release.
bool releaseActivates(const ItemHit& pressed, const ItemHit& released);

// Wheel notches: the signed delta over 120, truncated toward zero.
int wheelNotches(int delta);

// The resolution list's keyboard: the row a key leads to from the highlighted one.
enum class ListKey { Up, Down, PageUp, PageDown, Home, End };
int listKeyRow(ListKey key, int highlighted, int count);
// The first visible row that shows `row` when it would leave the view of `visible` rows.
int revealRow(int row, int first, int visible);
