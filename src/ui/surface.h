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
// right and bottom are exclusive. Pixels are 0x00RRGGBB.
class Surface {
 public:
  Surface() = default;
  ~Surface() { release(); }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  bool create(int width, int height);
  void release();
  void copyImage(const Image& image);
  void drawImage(int dx, int dy, const Image& image, int sx, int sy, int width, int height);
  void fillRect(RECT r, uint32_t colour);
  void frameRect(RECT r, uint32_t colour);
  void dimRect(RECT r, int factor);

  HDC dc() const { return dc_.get(); }
  uint32_t* bits = nullptr;
  int width = 0;
  int height = 0;

 private:
  bool clip(RECT& r) const;
  // Released in reverse: the bitmap is selected out before the DC goes, the DC before it.
  UniqueBitmap bitmap_;
  UniqueDc dc_;
  std::unique_ptr<Selected> selection_;
};

// One rectangle per run of pixels with alpha 128 or more, row by row; empty for a
// generated image or one that is not 1152 x 768.
std::vector<RECT> windowRegionRects(const Image& image);
// The region for SetWindowRgn, or none (the window stays rectangular).
UniqueRegion buildWindowRegion(const Image& image);

void makeSolidImage(Image& image, int width, int height, uint32_t colour);
void fillImageRect(Image& image, int left, int top, int right, int bottom, uint32_t colour);
void makeFallbackBackground(Image& image);
