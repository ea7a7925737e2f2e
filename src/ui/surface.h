// The window's drawing machinery that knows nothing of its layout: the back buffer and its
// pixel operations, artwork files through the game-file reader, the window shape from the
// background's alpha, and generated stand-in images. Window thread only.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/handles.h"
#include "formats/tga.h"

// relative: a path under the game folder, loose or packed; at most 64 MiB.
bool loadTgaFile(const std::wstring& relative, Image& image, std::string& error);

// A 32-bit top-down DIB section selected into a memory DC. Rectangles are clipped to it;
// right and bottom are exclusive. Pixels are 0x00RRGGBB. Made for a DPI other than 96, its
// pixels are the monitor's while every operation and the DC take 96-DPI coordinates: GDI
// draws text and shapes at the device size, images are scaled smoothly.
class Surface {
 public:
  Surface() = default;
  ~Surface() { release(); }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  // width and height at 96 DPI; the bitmap is that size at dpi.
  bool create(int width, int height, int dpi = 96);
  void release();
  void copyImage(const Image& image);
  void drawImage(int dx, int dy, const Image& image, int sx, int sy, int width, int height);
  void fillRect(RECT r, uint32_t colour);
  void frameRect(RECT r, uint32_t colour);
  void dimRect(RECT r, int factor);
  // An image already at this surface's DPI, pixel for pixel, its corner at a 96-DPI point.
  void placeImage(int left, int top, const Image& image);
  // Device pixels straight onto a window's DC (the scaling is for drawing only).
  void present(HDC target, const RECT& device) const;
  // The device pixels of a 96-DPI rectangle.
  RECT deviceRect(RECT r) const;

  HDC dc() const { return dc_.get(); }
  uint32_t* bits = nullptr;
  int width = 0;
  int height = 0;
  int dpi = 96;

 private:
  void blendAt(int x, int y, uint32_t source, bool alpha);
  // The source rectangle scaled onto the device rectangle, bilinear, alpha weighted.
  void drawScaled(const RECT& to, const Image& image, int sx, int sy, int w, int h, bool alpha);
  bool clip(RECT& r) const;
  // Released in reverse: the bitmap is selected out before the DC goes, the DC before it.
  UniqueBitmap bitmap_;
  UniqueDc dc_;
  std::unique_ptr<Selected> selection_;
};

// One rectangle per run of pixels with alpha 128 or more, row by row, in the device pixels
// of that DPI; empty for a generated image or one that is not 1152 x 768.
std::vector<RECT> windowRegionRects(const Image& image, int dpi = 96);
// The region for SetWindowRgn, or none (the window stays rectangular).
UniqueRegion buildWindowRegion(const Image& image, int dpi = 96);

void makeSolidImage(Image& image, int width, int height, uint32_t colour);
void fillImageRect(Image& image, int left, int top, int right, int bottom, uint32_t colour);
void makeFallbackBackground(Image& image);
