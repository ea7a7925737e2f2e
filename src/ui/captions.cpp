#include "ui/captions.h"

#include <algorithm>
#include <map>

#include "base/log.h"
#include "base/process.h"
#include "base/wintext.h"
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

HFONT captionFont(const std::wstring& face, int height) {
  return CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_PRECIS,
                     CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, face.c_str());
}

int CALLBACK countFamily(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

bool hasEveryGlyph(HDC dc, const std::wstring& face, const std::wstring& text) {
  HFONT font = captionFont(face, -32);
  HGDIOBJ old = SelectObject(dc, font);
  std::vector<WORD> glyphs(text.size() + 1);
  const DWORD done = GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), glyphs.data(),
                                      GGI_MARK_NONEXISTING_GLYPHS);
  SelectObject(dc, old);
  DeleteObject(font);
  if (done == GDI_ERROR) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (glyphs[i] == 0xFFFF) return false;
  return true;
}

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
  void over(int cr, int cg, int cb, int alpha) {
    if (alpha <= 0) return;
    const int m = std::min(alpha, 255);
    r = (cr * m + r * (255 - m) + 127) / 255;
    g = (cg * m + g * (255 - m) + 127) / 255;
    b = (cb * m + b * (255 - m) + 127) / 255;
    a = m + (a * (255 - m) + 127) / 255;
  }
};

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
  const int t = std::clamp((y - top) * 255 / std::max(1, bh - 1), 0, 255);
  if (q.style == 1) {
    c[0] = 255 - 12 * t / 255; c[1] = 221 - 47 * t / 255; c[2] = 209 - 31 * t / 255;
  } else if (q.style == 2) {
    c[0] = 246 - 10 * t / 255; c[1] = 230 - 15 * t / 255; c[2] = 201 - 20 * t / 255;
  } else {
    const int e = (mask.at(x, y + 1) - mask.at(x, y - 1)) / 12;
    c[0] = std::clamp(std::min(255, 255 - 35 * t / 255 + e), 0, 255);
    c[1] = std::clamp(247 - 76 * t / 255 + e, 0, 255);
    c[2] = std::clamp(200 - 117 * t / 255 + e, 0, 255);
  }
  if (q.state == 1) {
    c[0] = std::min(255, c[0] + 8); c[1] = std::min(255, c[1] + 12); c[2] = std::min(255, c[2] + 15);
  } else if (q.state == 2) {
    c[0] = c[0] * 94 / 100; c[1] = c[1] * 89 / 100; c[2] = c[2] * 85 / 100;
  } else if (q.state == 3) {
    c[0] = (c[0] + 146) / 2; c[1] = (c[1] + 132) / 2; c[2] = (c[2] + 121) / 2;
  }
}

bool sameRequest(const CaptionRequest& a, const CaptionRequest& b) {
  return a.text == b.text && a.rect.right - a.rect.left == b.rect.right - b.rect.left &&
         a.rect.bottom - a.rect.top == b.rect.bottom - b.rect.top && a.em == b.em && a.spacing == b.spacing &&
         a.align == b.align && a.style == b.style && a.state == b.state;
}

}  // namespace

bool fontInstalled(const std::wstring& face) {
  LOGFONTW want = {};
  want.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(want.lfFaceName, face.c_str(), LF_FACESIZE);
  bool found = false;
  HDC screen = GetDC(nullptr);
  EnumFontFamiliesExW(screen, &want, countFamily, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  return found;
}

std::wstring captionFace(const std::wstring& text, bool display) {
  static std::map<std::wstring, std::wstring> faces;
  const std::wstring key = uiLocale + (display ? L"/display/" : L"/small/") + text;
  auto hit = faces.find(key);
  if (hit != faces.end()) return hit->second;
  const Candidates& list = uiLocale == L"en" ? kEnglish : uiLocale == L"zh-HK" ? kHongKong : kChinese;
  std::wstring chosen = L"SimSun";
  HDC dc = CreateCompatibleDC(nullptr);
  for (const wchar_t* face : display ? list.display : list.small) {
    if (fontInstalled(face) && hasEveryGlyph(dc, face, text)) {
      chosen = face;
      break;
    }
  }
  DeleteDC(dc);
  faces[key] = chosen;
  return chosen;
}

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

  HFONT font = nullptr;
  for (int n = q.em; n >= 11; --n) {
    if (font) DeleteObject(font);
    font = captionFont(face, -4 * n);
    HGDIOBJ old = SelectObject(canvas.dc, font);
    SIZE extent = {};
    GetTextExtentPoint32W(canvas.dc, q.text.c_str(), static_cast<int>(q.text.size()), &extent);
    SelectObject(canvas.dc, old);
    if (4 * W - 56 >= (static_cast<int>(q.text.size()) - 1) * q.spacing + extent.cx) break;
  }
  HGDIOBJ old = SelectObject(canvas.dc, font);
  SetTextColor(canvas.dc, RGB(255, 255, 255));
  SetBkMode(canvas.dc, TRANSPARENT);
  SetTextCharacterExtra(canvas.dc, q.spacing);
  TextOutW(canvas.dc, 12, 12, q.text.c_str(), static_cast<int>(q.text.size()));
  GdiFlush();
  SelectObject(canvas.dc, old);
  DeleteObject(font);

  int x0 = canvas.width, y0 = canvas.height, x1 = -1, y1 = -1;
  for (int y = 0; y < canvas.height; ++y)
    for (int x = 0; x < canvas.width; ++x)
      if (blueAt(canvas, x, y)) {
        x0 = std::min(x0, x); x1 = std::max(x1, x);
        y0 = std::min(y0, y); y1 = std::max(y1, y);
      }
  const int bw = x1 < 0 ? 0 : (x1 - x0 + 4) / 4, bh = x1 < 0 ? 0 : (y1 - y0 + 4) / 4;
  const int left = q.align < 0 ? 3 : q.align == 0 ? (W - bw) / 2 : W - bw - 3;
  const int top = (H - bh) / 2 + (q.state == 2 ? 1 : 0);

  Mask mask{W, H, std::vector<int>(size_t(W) * size_t(H), 0)};
  for (int j = 0; j < bh; ++j)
    for (int i = 0; i < bw; ++i) {
      const int ox = left + i, oy = top + j;
      if (ox < 0 || oy < 0 || ox >= W || oy >= H) continue;  // the ink may be wider than the image
      int sum = 0;
      for (int v = 0; v < 4; ++v)
        for (int u = 0; u < 4; ++u) {
          const int cx = x0 + 4 * i + u, cy = y0 + 4 * j + v;
          if (cx <= x1 && cy <= y1) sum += static_cast<int>(blueAt(canvas, cx, cy));
        }
      mask.cov[size_t(oy) * size_t(W) + size_t(ox)] = (sum + 8) / 16;
    }

  const bool start = q.style == 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      Pixel p;
      if (start && q.state == 1) p.over(255, 202, 108, largest(mask, x, y, 10, 12) * 90 / 255);
      const int s = largest(mask, x - 1, y - 2, 5, 0);
      p.over(39, 5, 12, s * (start ? 185 : 125) / 255);
      const int o = largest(mask, x, y, 2, 0);
      if (start) p.over(108, 44, 23, o * 235 / 255);
      else p.over(50, 33, 35, o * 155 / 255);
      const int cov = mask.at(x, y);
      if (cov > 0) {
        int c[3];
        fillColour(q, mask, x, y, top, bh, c);
        p.over(c[0], c[1], c[2], q.state == 3 ? cov * 180 / 255 : cov);
      }
      if (p.a) {
        p.r = std::min(255, p.r * 255 / p.a);
        p.g = std::min(255, p.g * 255 / p.a);
        p.b = std::min(255, p.b * 255 / p.a);
      }
      out.pixels[size_t(y) * size_t(W) + size_t(x)] =
          (uint32_t(p.a) << 24) | (uint32_t(p.r) << 16) | (uint32_t(p.g) << 8) | uint32_t(p.b);
    }
  return out;
}

const Image* CaptionCache::find(const CaptionRequest& request, const std::wstring& face) const {
  for (const Entry& e : entries_)
    if (e.face == face && sameRequest(e.request, request)) return &e.image;
  return nullptr;
}

void CaptionCache::draw(Surface& surface, CaptionRequest q) {
  if (uiLocale == L"en") q.spacing = q.spacing >= 6 ? 4 : 0;
  const std::wstring face = captionFace(q.text, q.display);
  const Image* image = find(q, face);
  if (!image) {
    if (entries_.size() > 128) entries_.clear();
    entries_.push_back({q, face, renderCaption(q, face)});
    image = &entries_.back().image;
    if (q.style == 0)
      logPrintf("art caption locale=%s face=%s text=%s em=%d state=%d", wideToUtf8(uiLocale).c_str(),
                wideToUtf8(face).c_str(), wideToUtf8(q.text).c_str(), q.em, q.state);
  }
  surface.drawImage(q.rect.left, q.rect.top, *image, 0, 0, image->width, image->height);
}
