/*
 * Picks a font face for a short text, draws the text white on black at four times its size and
 * turns the ink into a small image with alpha. CaptionCache::draw adjusts a request for language
 * and monitor, asks captionFace for a face and calls renderCaption when find has no match. There
 * fittingFont chooses the size, inkText draws, reduceInk averages blocks of 4 x 4 canvas pixels
 * into a Mask, and captionPixel layers colours over it. The face map and the image list are plain
 * containers without a lock.
 */
#include "ui/captions.h"

#include <algorithm>
#include <map>

#include "base/handles.h"
#include "base/log.h"
#include "base/process.h"
#include "base/wintext.h"
#include "formats/window_layout.h"
#include "ui/draw.h"
#include "ui/surface.h"

namespace {

struct Candidates {
  const wchar_t* display[4];
  const wchar_t* small[4];
};
const Candidates kChinese = {{L"KaiTi", L"DFKai-SB", L"Noto Serif TC", L"SimSun"},
                             {L"Noto Serif TC", L"PMingLiU", L"Noto Serif TC", L"SimSun"}};
const Candidates kHongKong = {{L"KaiTi", L"DFKai-SB", L"Noto Serif HK", L"SimSun"},
                              {L"Noto Serif TC", L"PMingLiU", L"Noto Serif HK", L"SimSun"}};
const Candidates kEnglish = {{L"Palatino Linotype", L"Book Antiqua", L"Georgia", L"Times New Roman"},
                             {L"Palatino Linotype", L"Book Antiqua", L"Georgia", L"Times New Roman"}};

UniqueFont captionFont(const std::wstring& face, int height) {
  return UniqueFont(CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_PRECIS,
                                CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, face.c_str()));
}

int CALLBACK countFamily(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

// GDI silently substitutes another face for one that is absent, so captionFace calls fontInstalled
// first; otherwise the substitute's glyphs would be tested here.
bool hasEveryGlyph(HDC dc, const std::wstring& face, const std::wstring& text) {
  const UniqueFont font = captionFont(face, -32);
  std::vector<WORD> glyphs(text.size() + 1);
  DWORD done = GDI_ERROR;
  {
    Selected withFont(dc, font.get());
    done = GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), glyphs.data(),
                            GGI_MARK_NONEXISTING_GLYPHS);
  }
  if (done == GDI_ERROR) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (glyphs[i] == 0xFFFF) return false;
  return true;
}

// The ink is white on black with grey smoothing, so the three channels are equal and blue alone
// gives the coverage, 0 to 255.
unsigned blueAt(const Surface& canvas, int x, int y) {
  return canvas.bits[size_t(y) * size_t(canvas.width) + size_t(x)] & 0xFF;
}

struct Mask {
  int w, h;
  std::vector<int> cov;
  int at(int x, int y) const { return x < 0 || y < 0 || x >= w || y >= h ? 0 : cov[size_t(y) * size_t(w) + size_t(x)]; }
};

// Straight-alpha accumulation: colour is kept weighted by alpha until the end.
struct Pixel {
  int r = 0, g = 0, b = 0, a = 0;
  // Lays a colour over what is there: the old value keeps 255 - m parts of its weight, and adding
  // 127 rounds. Red 200 at alpha 128 on an empty pixel stores r = 100 and a = 128.
  void over(int cr, int cg, int cb, int alpha) {
    if (alpha <= 0) return;
    const int m = std::min(alpha, 255);
    r = (cr * m + r * (255 - m) + 127) / 255;
    g = (cg * m + g * (255 - m) + 127) / 255;
    b = (cb * m + b * (255 - m) + 127) / 255;
    a = m + (a * (255 - m) + 127) / 255;
  }
};

// The strongest coverage within a disc whose squared radius is reach2, which thickens the letters.
// A non-zero weightBase fades it with distance: with 12, full coverage three pixels away counts
// (12 - 9) * 255 / 12 = 63. The loops look 3 pixels each way, so reach2 above 15 would give a
// clipped disc.
int largest(const Mask& mask, int x, int y, int reach2, int weightBase) {
  int best = 0;
  for (int dy = -3; dy <= 3; ++dy)
    for (int dx = -3; dx <= 3; ++dx) {
      const int d2 = dx * dx + dy * dy;
      if (d2 > reach2) continue;
      const int c = mask.at(x + dx, y + dy);
      const int v = weightBase ? (weightBase - d2) * c / weightBase : c;
      best = std::max(best, v);
    }
  return best;
}

void fillColour(const CaptionRequest& q, const Mask& mask, int x, int y, int top, int bh, int c[3]) {
  // Runs from 0 on the ink's first row to 255 on its last; the max avoids dividing by zero when
  // the ink is one row high.
  const int t = std::clamp((y - top) * 255 / std::max(1, bh - 1), 0, 255);
  if (q.look.style == CaptionStyle::Title) {
    c[0] = 255 - 12 * t / 255; c[1] = 221 - 47 * t / 255; c[2] = 209 - 31 * t / 255;
  } else if (q.look.style == CaptionStyle::Label) {
    c[0] = 246 - 10 * t / 255; c[1] = 230 - 15 * t / 255; c[2] = 201 - 20 * t / 255;
  } else {
    // Light from above: full coverage below and none above gives 255 / 12 = 21 brighter at a
    // stroke's top edge, and the reverse gives 21 darker at its bottom edge.
    const int e = (mask.at(x, y + 1) - mask.at(x, y - 1)) / 12;
    c[0] = std::clamp(std::min(255, 255 - 35 * t / 255 + e), 0, 255);
    c[1] = std::clamp(247 - 76 * t / 255 + e, 0, 255);
    c[2] = std::clamp(200 - 117 * t / 255 + e, 0, 255);
  }
  if (q.state == ControlState::Hot) {
    c[0] = std::min(255, c[0] + 8); c[1] = std::min(255, c[1] + 12); c[2] = std::min(255, c[2] + 15);
  } else if (q.state == ControlState::Pressed) {
    c[0] = c[0] * 94 / 100; c[1] = c[1] * 89 / 100; c[2] = c[2] * 85 / 100;
  } else if (q.state == ControlState::Disabled) {
    c[0] = (c[0] + 146) / 2; c[1] = (c[1] + 132) / 2; c[2] = (c[2] + 121) / 2;
  }
}

// Compares the rectangle's size but not its position, so a moved caption reuses its image.
// look.display is left out because it only affects the choice of face, which find compares itself.
bool sameRequest(const CaptionRequest& a, const CaptionRequest& b) {
  return a.text == b.text && a.rect.right - a.rect.left == b.rect.right - b.rect.left &&
         a.rect.bottom - a.rect.top == b.rect.bottom - b.rect.top && a.look.em == b.look.em &&
         a.look.spacing == b.look.spacing && a.look.align == b.look.align && a.look.style == b.look.style &&
         a.state == b.state;
}

}  // namespace

bool fontInstalled(const std::wstring& face) {
  LOGFONTW want = {};
  want.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(want.lfFaceName, face.c_str(), LF_FACESIZE);
  bool found = false;
  ScreenDc screen;
  EnumFontFamiliesExW(screen.get(), &want, countFamily, reinterpret_cast<LPARAM>(&found), 0);
  return found;
}

std::wstring captionFace(const std::wstring& text, bool display) {
  static std::map<std::wstring, std::wstring> faces;
  // The text is part of the key because the glyph test depends on it; the locale is there so that
  // a language change picks afresh.
  const std::wstring key = uiLocale + (display ? L"/display/" : L"/small/") + text;
  auto hit = faces.find(key);
  if (hit != faces.end()) return hit->second;
  const Candidates& list = englishUi() ? kEnglish : uiLocale == L"zh-HK" ? kHongKong : kChinese;
  std::wstring chosen = L"SimSun";
  const UniqueDc dc(CreateCompatibleDC(nullptr));
  for (const wchar_t* face : display ? list.display : list.small) {
    if (fontInstalled(face) && hasEveryGlyph(dc.get(), face, text)) {
      chosen = face;
      break;
    }
  }
  faces[key] = chosen;
  return chosen;
}

namespace {

// The largest size from em down to 11 whose text, with its spacing, fits the canvas width.
UniqueFont fittingFont(HDC dc, const CaptionRequest& q, const std::wstring& face, int width) {
  UniqueFont font;
  // Canvas sizes are four times the final ones, hence 4 * n and 4 * width; the minus asks for
  // character height rather than cell height. A caption 100 wide leaves 344 canvas pixels: five
  // characters with spacing 6 use 24 for the gaps, so the text may take 320. If nothing fits, the
  // font of size 11 is returned and reduceInk cuts off the excess.
  for (int n = q.look.em; n >= 11; --n) {
    font = captionFont(face, -4 * n);
    if (4 * width - 56 >= (static_cast<int>(q.text.size()) - 1) * q.look.spacing + textWidth(dc, font.get(), q.text))
      break;
  }
  return font;
}

// White text on the black 4x canvas.
void inkText(Surface& canvas, const CaptionRequest& q, HFONT font) {
  Selected withFont(canvas.dc(), font);
  SetTextColor(canvas.dc(), RGB(255, 255, 255));
  SetBkMode(canvas.dc(), TRANSPARENT);
  SetTextCharacterExtra(canvas.dc(), q.look.spacing);
  TextOutW(canvas.dc(), 12, 12, q.text.c_str(), static_cast<int>(q.text.size()));
  // GDI may still hold the drawing in its batch; the pixels are read straight from memory next, so
  // it must be finished first.
  GdiFlush();
}

// The inked pixels' bounds on the canvas, inclusive; x1 < 0 when nothing was inked.
struct Ink {
  int x0, y0, x1, y1;
};
Ink inkBounds(const Surface& canvas) {
  Ink k{canvas.width, canvas.height, -1, -1};
  for (int y = 0; y < canvas.height; ++y)
    for (int x = 0; x < canvas.width; ++x)
      if (blueAt(canvas, x, y)) {
        k.x0 = std::min(k.x0, x); k.x1 = std::max(k.x1, x);
        k.y0 = std::min(k.y0, y); k.y1 = std::max(k.y1, y);
      }
  return k;
}

// The ink reduced 4:1 into a W x H coverage mask, placed by the alignment; top is the
// ink's first row in the mask and bh its height.
Mask reduceInk(const Surface& canvas, const CaptionRequest& q, int W, int H, int* top, int* bh) {
  const Ink k = inkBounds(canvas);
  // Rounds up to whole blocks: ink from 12 to 20 is 9 pixels, and (20 - 12 + 4) / 4 = 3.
  const int bw = k.x1 < 0 ? 0 : (k.x1 - k.x0 + 4) / 4;
  *bh = k.x1 < 0 ? 0 : (k.y1 - k.y0 + 4) / 4;
  const CaptionAlign align = q.look.align;
  // Placed by the ink's own bounds, not the font's metrics. With W = 100 and bw = 40, left is 3,
  // 30 or 57.
  const int left = align == CaptionAlign::Left ? 3 : align == CaptionAlign::Centre ? (W - bw) / 2 : W - bw - 3;
  *top = (H - *bh) / 2 + (q.state == ControlState::Pressed ? 1 : 0);
  Mask mask{W, H, std::vector<int>(size_t(W) * size_t(H), 0)};
  for (int j = 0; j < *bh; ++j)
    for (int i = 0; i < bw; ++i) {
      const int ox = left + i, oy = *top + j;
      if (ox < 0 || oy < 0 || ox >= W || oy >= H) continue;  // the ink may be wider than the image
      int sum = 0;
      for (int v = 0; v < 4; ++v)
        for (int u = 0; u < 4; ++u) {
          const int cx = k.x0 + 4 * i + u, cy = k.y0 + 4 * j + v;
          // The last block may reach past the ink; those pixels count as 0, and the check keeps
          // the reads on the canvas.
          if (cx <= k.x1 && cy <= k.y1) sum += static_cast<int>(blueAt(canvas, cx, cy));
        }
      mask.cov[size_t(oy) * size_t(W) + size_t(ox)] = (sum + 8) / 16;
    }
  return mask;
}

// One caption pixel: glow (the hot Start caption), shadow, outline, then the fill.
uint32_t captionPixel(const CaptionRequest& q, const Mask& mask, int x, int y, int top, int bh) {
  const bool start = q.look.style == CaptionStyle::Start;
  Pixel p;
  if (start && q.state == ControlState::Hot) p.over(255, 202, 108, largest(mask, x, y, 10, 12) * 90 / 255);
  // Looking one left and two up puts the shadow one pixel right and two down from the letters.
  const int s = largest(mask, x - 1, y - 2, 5, 0);
  p.over(39, 5, 12, s * (start ? 185 : 125) / 255);
  const int o = largest(mask, x, y, 2, 0);
  if (start) p.over(108, 44, 23, o * 235 / 255);
  else p.over(50, 33, 35, o * 155 / 255);
  const int cov = mask.at(x, y);
  if (cov > 0) {
    int c[3];
    fillColour(q, mask, x, y, top, bh, c);
    p.over(c[0], c[1], c[2], q.state == ControlState::Disabled ? cov * 180 / 255 : cov);
  }
  // over kept the colours multiplied by alpha; dividing takes that out, and the cap absorbs
  // rounding. A wholly transparent pixel is skipped, as it would divide by zero.
  if (p.a) {
    p.r = std::min(255, p.r * 255 / p.a);
    p.g = std::min(255, p.g * 255 / p.a);
    p.b = std::min(255, p.b * 255 / p.a);
  }
  return (uint32_t(p.a) << 24) | (uint32_t(p.r) << 16) | (uint32_t(p.g) << 8) | uint32_t(p.b);
}

}  // namespace

Image renderCaption(const CaptionRequest& q, const std::wstring& face) {
  const int W = q.rect.right - q.rect.left, H = q.rect.bottom - q.rect.top;
  Image out;
  out.width = std::max(W, 0);
  out.height = std::max(H, 0);
  out.pixels.assign(size_t(out.width) * size_t(out.height), 0u);
  out.hasAlpha = true;
  out.source = "caption";
  if (W <= 0 || H <= 0) return out;
  Surface canvas;  // the 4x canvas
  if (!canvas.create(4 * W + 40, 4 * H + 40)) return out;
  canvas.fillRect({0, 0, canvas.width, canvas.height}, 0);
  inkText(canvas, q, fittingFont(canvas.dc(), q, face, W).get());
  int top = 0, bh = 0;
  const Mask mask = reduceInk(canvas, q, W, H, &top, &bh);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) out.pixels[size_t(y) * size_t(W) + size_t(x)] = captionPixel(q, mask, x, y, top, bh);
  return out;
}

const Image* CaptionCache::find(const CaptionRequest& request, const std::wstring& face) const {
  for (const Entry& e : entries_)
    if (e.face == face && sameRequest(e.request, request)) return &e.image;
  return nullptr;
}

void CaptionCache::draw(Surface& surface, CaptionRequest q) {
  // Done before the scaling, so the limit of 6 is compared with the spacing as requested: 6 or
  // more becomes 4, less becomes 0.
  if (englishUi()) q.look.spacing = q.look.spacing >= 6 ? 4 : 0;
  const int left = q.rect.left, top = q.rect.top;
  if (surface.dpi != 96) {  // rendered at the monitor's size, not scaled afterwards
    const int d = surface.dpi;
    q.rect = {0, 0, toDevice(q.rect.right - q.rect.left, d), toDevice(q.rect.bottom - q.rect.top, d)};
    q.look.em = toDevice(q.look.em, d);
    q.look.spacing = toDevice(q.look.spacing, d);
  }
  const std::wstring face = captionFace(q.text, q.look.display);
  const Image* image = find(q, face);
  if (!image) {
    // image is null here, so clearing leaves no pointer dangling; the list holds 129 entries at
    // most. A pointer obtained earlier from find does not survive this.
    if (entries_.size() > 128) entries_.clear();
    entries_.push_back({q, face, renderCaption(q, face)});
    image = &entries_.back().image;
    if (q.look.style == CaptionStyle::Start)
      logPrintf("art caption locale=%s face=%s text=%s em=%d state=%d", wideToUtf8(uiLocale).c_str(),
                wideToUtf8(face).c_str(), wideToUtf8(q.text).c_str(), q.look.em, static_cast<int>(q.state));
  }
  surface.placeImage(left, top, *image);
}
