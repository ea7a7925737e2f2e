// Decoded 32-bit pictures and the TGA decoder for the artwork the launcher ships or
// receives (true-colour, plain or run-length encoded). Pure code: bytes in, pixels out.
// Any thread; the window thread is the only user.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Image {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;  // 0xAARRGGBB, top row first, straight alpha
  bool hasAlpha = false;         // some pixel below alpha 255
  bool isGenerated = false;
  std::string source;            // for the log: "generated", "bundled", "KV", ...
  bool valid() const { return width > 0 && height > 0; }
};

// The whole file in memory. On failure `image` is untouched and `error` says why.
bool decodeTga(const std::string& bytes, Image& image, std::string& error);

// Straight-alpha "over" of one source pixel onto an opaque destination; top byte 0.
uint32_t blendPixel(uint32_t destination, uint32_t source);
