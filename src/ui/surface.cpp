#include "ui/surface.h"

#include <algorithm>

#include "base/files.h"
#include "base/log.h"
#include "base/wintext.h"
#include "formats/window_layout.h"
#include "packs/pack_store.h"

namespace {
constexpr uint64_t kArtLimit = 64ull << 20;
}

bool loadTgaFile(const std::wstring& relative, Image& image, std::string& error) {
  std::string bytes;
  if (!readGameFile(baseDirPath(relative), bytes, kArtLimit)) {
    error = "cannot read";
    return false;
  }
  return decodeTga(bytes, image, error);
}

bool Surface::create(int logicalWidth, int logicalHeight, int surfaceDpi) {
  // Drops the old bitmap first, so a failed create leaves an empty surface with null bits rather
  // than the previous one.
  release();
  const int w = toDevice(logicalWidth, surfaceDpi), h = toDevice(logicalHeight, surfaceDpi);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* pixels = nullptr;
  {
    ScreenDc screen;
    bitmap_.reset(CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &pixels, nullptr, 0));
    if (bitmap_) dc_.reset(CreateCompatibleDC(screen.get()));
  }
  if (!bitmap_ || !dc_) {
    release();
    return false;
  }
  // Needs both handles, so it follows the check above. The pixels belong to the bitmap, and bits
  // is valid only until release.
  selection_ = std::make_unique<Selected>(dc_.get(), bitmap_.get());
  bits = static_cast<uint32_t*>(pixels);
  width = w;
  height = h;
  dpi = surfaceDpi;
  if (dpi != 96) {
    const float f = static_cast<float>(dpi) / 96.0f;
    const XFORM scale = {f, 0, 0, f, 0, 0};
    // A world transform needs GM_ADVANCED, hence the order. At 144 DPI the factor is 1.5. Failure
    // is logged but create still succeeds.
    if (!SetGraphicsMode(dc_.get(), GM_ADVANCED) || !SetWorldTransform(dc_.get(), &scale))
      logPrintf("cannot scale the drawing to %d DPI: %s", dpi, errorText(GetLastError()).c_str());
  }
  return true;
}

void Surface::release() {
  // The order matters: GDI will not delete a bitmap while it is selected into a DC.
  selection_.reset();
  dc_.reset();
  bitmap_.reset();
  bits = nullptr;
  width = height = 0;
  dpi = 96;
}

RECT Surface::deviceRect(RECT r) const {
  // Each edge is converted on its own, not as origin plus size, so rectangles that share an edge
  // at 96 DPI still share it on the device.
  return {toDevice(r.left, dpi), toDevice(r.top, dpi), toDevice(r.right, dpi), toDevice(r.bottom, dpi)};
}

void Surface::present(HDC target, const RECT& d) const {
  XFORM drawing = {1, 0, 0, 1, 0, 0};
  if (dpi != 96) {
    // BitBlt reads its source coordinates through the DC's transform, and these are already device
    // pixels. The transform is set to identity for the copy and put back afterwards, or later
    // drawing would be unscaled.
    GetWorldTransform(dc_.get(), &drawing);
    ModifyWorldTransform(dc_.get(), nullptr, MWT_IDENTITY);
  }
  BitBlt(target, d.left, d.top, d.right - d.left, d.bottom - d.top, dc_.get(), d.left, d.top, SRCCOPY);
  if (dpi != 96) SetWorldTransform(dc_.get(), &drawing);
}

void Surface::blendAt(int x, int y, uint32_t source, bool alpha) {
  // No bounds check here: callers clip first. Rows have no padding at 32 bits per pixel, so width
  // is also the stride.
  uint32_t& target = bits[size_t(y) * size_t(width) + size_t(x)];
  target = alpha ? blendPixel(target, source) : (source & 0x00FFFFFFu);
}

namespace {
// Bilinear weights in 1/256: the four source pixels around a point, colour weighted by
// alpha so that transparent neighbours do not darken an edge.
uint32_t sampleBilinear(const Image& image, bool alpha, int x0, int y0, int x1, int y1, int fx, int fy) {
  const auto at = [&image](int x, int y) { return image.pixels[size_t(y) * size_t(image.width) + size_t(x)]; };
  const uint32_t p[4] = {at(x0, y0), at(x1, y0), at(x0, y1), at(x1, y1)};
  // The weights add up to 65536. With fx = 64 and fy = 0 the left pixel gets 192 * 256 = 49152 and
  // the right one 64 * 256 = 16384.
  const int wt[4] = {(256 - fx) * (256 - fy), fx * (256 - fy), (256 - fx) * fy, fx * fy};
  uint64_t a = 0, r = 0, g = 0, b = 0;
  for (int i = 0; i < 4; ++i) {
    const uint64_t pa = alpha ? (p[i] >> 24) : 255, w = uint64_t(wt[i]) * pa;
    a += w;
    r += w * ((p[i] >> 16) & 0xFF);
    g += w * ((p[i] >> 8) & 0xFF);
    b += w * (p[i] & 0xFF);
  }
  // All four pixels are fully transparent, and the divisions below would be by zero.
  if (a == 0) return 0;
  // Rounds the summed alpha back to 0..255: four opaque pixels give 65536 * 255, hence 255.
  // Colours are divided by a itself, which undoes the alpha weighting.
  const uint32_t coverage = static_cast<uint32_t>((a + 32768) >> 16);
  return (coverage << 24) | uint32_t(r / a) << 16 | uint32_t(g / a) << 8 | uint32_t(b / a);
}
}  // namespace

void Surface::drawScaled(const RECT& to, const Image& image, int sx, int sy, int w, int h, bool alpha) {
  // The last usable source column and row, inclusive, so neighbour lookups never read past the
  // image.
  const int right = std::min(sx + w, image.width) - 1, bottom = std::min(sy + h, image.height) - 1;
  if (right < std::max(sx, 0) || bottom < std::max(sy, 0)) return;
  const int64_t spanX = to.right - to.left, spanY = to.bottom - to.top;
  if (spanX <= 0 || spanY <= 0) return;
  // Only the loop is clipped to the surface. Positions are still measured from to.top, so a partly
  // hidden image keeps its scale and alignment.
  for (LONG y = std::max<LONG>(to.top, 0); y < std::min<LONG>(to.bottom, height); ++y) {
    // The pixel centre's place in the source, in 1/256 of a pixel.
    const int64_t v = ((2 * (y - to.top) + 1) * int64_t(h) * 128) / spanY - 128;
    // Scaling 10 rows onto 15, device row 0 gives 85 - 128 = -43, clamped to 0, and row 1 gives
    // 256 - 128 = 128, halfway between source rows 0 and 1.
    const int vy = static_cast<int>(std::clamp<int64_t>(v, 0, int64_t(h - 1) * 256));
    // On the last row y1 equals y0, so the edge pixel blends with itself.
    const int y0 = std::clamp(sy + vy / 256, 0, bottom), y1 = std::min(y0 + 1, bottom);
    for (LONG x = std::max<LONG>(to.left, 0); x < std::min<LONG>(to.right, width); ++x) {
      const int64_t u = ((2 * (x - to.left) + 1) * int64_t(w) * 128) / spanX - 128;
      const int ux = static_cast<int>(std::clamp<int64_t>(u, 0, int64_t(w - 1) * 256));
      const int x0 = std::clamp(sx + ux / 256, 0, right), x1 = std::min(x0 + 1, right);
      blendAt(x, y, sampleBilinear(image, alpha, x0, y0, x1, y1, ux % 256, vy % 256), alpha);
    }
  }
}

void Surface::placeImage(int left, int top, const Image& image) {
  GdiFlush();
  if (!bits) return;
  // Only the corner is scaled. The image's own pixels are copied one to one, and those outside the
  // surface are skipped.
  const int dx = toDevice(left, dpi), dy = toDevice(top, dpi);
  for (int j = 0; j < image.height; ++j)
    for (int i = 0; i < image.width; ++i)
      if (dx + i >= 0 && dx + i < width && dy + j >= 0 && dy + j < height)
        blendAt(dx + i, dy + j, image.pixels[size_t(j) * size_t(image.width) + size_t(i)], image.hasAlpha);
}

bool Surface::clip(RECT& r) const {
  // Converts the caller's rectangle in place, so after a true result it must be used as device
  // pixels and not scaled again. False means nothing to draw: no bitmap, or an empty intersection.
  r = deviceRect(r);
  r.left = std::max<LONG>(r.left, 0);
  r.top = std::max<LONG>(r.top, 0);
  r.right = std::min<LONG>(r.right, width);
  r.bottom = std::min<LONG>(r.bottom, height);
  return bits && r.left < r.right && r.top < r.bottom;
}

void Surface::copyImage(const Image& image) {
  GdiFlush();
  if (!bits) return;
  if (dpi != 96) {
    // The final false ignores alpha here too, matching the plain copy below, which clears the top
    // byte.
    drawScaled(deviceRect({0, 0, image.width, image.height}), image, 0, 0, image.width, image.height, false);
    return;
  }
  const int w = std::min(width, image.width), h = std::min(height, image.height);
  for (int y = 0; y < h; ++y) {
    const uint32_t* from = &image.pixels[size_t(y) * size_t(image.width)];
    uint32_t* to = bits + size_t(y) * size_t(width);
    for (int x = 0; x < w; ++x) to[x] = from[x] & 0x00FFFFFFu;
  }
}

void Surface::drawImage(int dx, int dy, const Image& image, int sx, int sy, int w, int h) {
  GdiFlush();
  if (!bits) return;
  if (dpi != 96) {
    drawScaled(deviceRect({dx, dy, dx + w, dy + h}), image, sx, sy, w, h, image.hasAlpha);
    return;
  }
  for (int j = 0; j < h; ++j) {
    const int ty = dy + j, fy = sy + j;
    // Source and destination are both tested, so a rectangle hanging over either edge draws just
    // the part that exists in both.
    if (ty < 0 || ty >= height || fy < 0 || fy >= image.height) continue;
    for (int i = 0; i < w; ++i) {
      const int tx = dx + i, fx = sx + i;
      if (tx < 0 || tx >= width || fx < 0 || fx >= image.width) continue;
      blendAt(tx, ty, image.pixels[size_t(fy) * size_t(image.width) + size_t(fx)], image.hasAlpha);
    }
  }
}

void Surface::fillRect(RECT r, uint32_t colour) {
  GdiFlush();
  if (!clip(r)) return;  // in device pixels from here
  // The colour is stored as given, top byte included.
  for (LONG y = r.top; y < r.bottom; ++y) std::fill(bits + y * width + r.left, bits + y * width + r.right, colour);
}

void Surface::frameRect(RECT r, uint32_t colour) {  // lines one 96-DPI pixel wide
  fillRect({r.left, r.top, r.right, r.top + 1}, colour);
  // Right and bottom are exclusive, so the far lines sit one unit inside: a rectangle from 10 to
  // 20 is framed at 10 and 19. The corners are filled twice with the same colour.
  fillRect({r.left, r.bottom - 1, r.right, r.bottom}, colour);
  fillRect({r.left, r.top, r.left + 1, r.bottom}, colour);
  fillRect({r.right - 1, r.top, r.right, r.bottom}, colour);
}

void Surface::dimRect(RECT r, int factor) {
  GdiFlush();
  if (!clip(r)) return;
  // A factor of 256 keeps the colour, 128 halves it (200 becomes 100) and 0 gives black. Clamping
  // stops a channel from spilling into its neighbour.
  const uint32_t f = static_cast<uint32_t>(std::clamp(factor, 0, 256));
  for (LONG y = r.top; y < r.bottom; ++y)
    for (LONG x = r.left; x < r.right; ++x) {
      uint32_t& p = bits[y * width + x];
      p = ((((p >> 16) & 0xFF) * f / 256) << 16) | ((((p >> 8) & 0xFF) * f / 256) << 8) | ((p & 0xFF) * f / 256);
    }
}

std::vector<RECT> windowRegionRects(const Image& image, int dpi) {
  std::vector<RECT> rects;
  if (image.isGenerated || image.width != 1152 || image.height != 768) return rects;
  rects.reserve(4096);
  for (int y = 0; y < image.height; ++y) {
    const uint32_t* row = &image.pixels[size_t(y) * size_t(image.width)];
    int x = 0;
    while (x < image.width) {
      while (x < image.width && (row[x] >> 24) < 128) ++x;
      const int start = x;
      while (x < image.width && (row[x] >> 24) >= 128) ++x;
      // The test drops the empty run left when a row ends in transparent pixels. A row opaque at
      // 10..19 and 30..39 gives two rectangles, 10 to 20 and 30 to 40; rows are not merged.
      if (x > start) rects.push_back({toDevice(start, dpi), toDevice(y, dpi), toDevice(x, dpi), toDevice(y + 1, dpi)});
    }
  }
  return rects;
}

UniqueRegion buildWindowRegion(const Image& image, int dpi) {
  const std::vector<RECT> rects = windowRegionRects(image, dpi);
  if (rects.empty()) return UniqueRegion();
  // ExtCreateRegion expects one block, the header followed directly by the rectangles, so 1000 of
  // them take 32 + 16000 bytes.
  std::vector<char> data(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
  auto* header = reinterpret_cast<RGNDATAHEADER*>(data.data());
  header->dwSize = sizeof(RGNDATAHEADER);
  header->iType = RDH_RECTANGLES;
  header->nCount = static_cast<DWORD>(rects.size());
  header->nRgnSize = static_cast<DWORD>(rects.size() * sizeof(RECT));
  header->rcBound = {0, 0, toDevice(image.width, dpi), toDevice(image.height, dpi)};
  std::copy(rects.begin(), rects.end(), reinterpret_cast<RECT*>(data.data() + sizeof(RGNDATAHEADER)));
  UniqueRegion region(
      ExtCreateRegion(nullptr, static_cast<DWORD>(data.size()), reinterpret_cast<RGNDATA*>(data.data())));
  // The caller gets an empty handle here as well, the same as for an image without a shape.
  if (!region) logPrintf("ExtCreateRegion failed (%u rects)", static_cast<unsigned>(rects.size()));
  return region;
}

void makeSolidImage(Image& image, int w, int h, uint32_t colour) {
  image.width = w;
  image.height = h;
  image.pixels.assign(size_t(w) * size_t(h), colour);
  image.hasAlpha = false;
  // windowRegionRects checks this flag.
  image.isGenerated = true;
  image.source = "generated";
}

void fillImageRect(Image& image, int left, int top, int right, int bottom, uint32_t colour) {
  // Clipping makes outside or inverted rectangles harmless: the loops simply do not run.
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, image.width);
  bottom = std::min(bottom, image.height);
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) image.pixels[size_t(y) * size_t(image.width) + size_t(x)] = colour;
}

void makeFallbackBackground(Image& image) {
  using namespace layout;
  const int width = kWindowWidth, height = kWindowHeight;
  const auto fill = [&](const Box& b, uint32_t colour) { fillImageRect(image, b.left, b.top, b.right, b.bottom, colour); };
  // Must come first, since it sets the size and allocates the pixels that the fills write to.
  // Later fills paint over earlier ones.
  makeSolidImage(image, width, height, 0xFF141418);
  for (int y = 0; y < height; ++y) {
    // A faint vertical gradient: v is 20 at the top, 28 halfway down and stays below 36, with blue
    // 4 higher than red and green.
    const uint32_t v = 20 + uint32_t(y) * 16 / uint32_t(height);
    fill({0, y, width, y + 1}, 0xFF000000u | (v << 16) | (v << 8) | (v + 4));
  }
  fill(kFallbackLowerPanel, 0xFF0C0C0E);
  const uint32_t outer = 0xFFB48C3C, inner = 0xFF6E5424;
  // Two nested one-colour frames, the brighter one from inset 0 and the darker from inset 1, drawn
  // over the panel and gradient.
  for (const Box& line : frameLines(0)) fill(line, outer);
  for (const Box& line : frameLines(1)) fill(line, inner);
  fill(kFallbackPanelRule, outer);
  fill(kFallbackNewsArea, 0xFF202026);
  fill(kFallbackProgressTrack, 0xFF5A5A5A);
}
