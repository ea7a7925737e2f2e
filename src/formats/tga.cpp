/*
 * Turns a TGA file into top-first 0xAARRGGBB pixels. The header is checked first, then the amount
 * of data against the picture size, and only then is the pixel buffer allocated. Plain and
 * run-length data both pass through one PixelWriter, which knows the orientation and stops at the
 * last pixel. Alpha is judged once all pixels are in place, and the caller's image is filled in
 * only when nothing can fail any more.
 */
#include "formats/tga.h"

#include <new>

#include "base/text.h"

namespace {

// Keeps the pixel count at or below 4096 * 4096 = 16,777,216.
constexpr int kMaxSide = 4096;

struct Header {
  int idLength, colorMapType, imageType, width, height, bits, descriptor;
};

// Needs at least 18 bytes, which decodeTga checks. The cast to unsigned char keeps bytes from 0x80
// up from turning negative; width and height are stored low byte first, so 0x00 0x04 reads as
// 1024.
Header readHeader(const std::string& b) {
  auto u8 = [&](size_t i) { return static_cast<int>(static_cast<unsigned char>(b[i])); };
  return {u8(0), u8(1), u8(2), u8(12) | (u8(13) << 8), u8(14) | (u8(15) << 8), u8(16), u8(17)};
}

// The file stores blue, green, red and then alpha; 24-bit pixels have no fourth byte and count as
// opaque.
uint32_t readPixel(const unsigned char* p, int bytesPerPixel) {
  const uint32_t alpha = bytesPerPixel == 4 ? p[3] : 255u;
  return (alpha << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

// Writes pixels straight to their final place: file order mapped through the two
// orientation bits, so no second buffer is needed.
class PixelWriter {
 public:
  PixelWriter(std::vector<uint32_t>& out, int width, int height, int descriptor)
      : out_(out), width_(width), height_(height),
        topFirst_((descriptor & 0x20) != 0), rightToLeft_((descriptor & 0x10) != 0),
        total_(uint64_t(width) * uint64_t(height)) {}
  bool full() const { return written_ >= total_; }
  void put(uint32_t pixel) {
    if (full()) return;  // an overshooting run is cut
    // In a bottom-first picture of 4 x 4, the sixth pixel has written_ 5: row 1, column 1, so it
    // lands at y 2, x 1, which is offset 9.
    const int row = static_cast<int>(written_ / uint64_t(width_));
    const int column = static_cast<int>(written_ % uint64_t(width_));
    const int y = topFirst_ ? row : height_ - 1 - row;
    const int x = rightToLeft_ ? width_ - 1 - column : column;
    out_[size_t(y) * size_t(width_) + size_t(x)] = pixel;
    ++written_;
  }

 private:
  std::vector<uint32_t>& out_;
  int width_, height_;
  bool topFirst_, rightToLeft_;
  uint64_t total_;
  uint64_t written_ = 0;
};

// Reads packets until the picture is full; bytes left over after that are ignored. False means
// that the data ended first.
bool decodeRle(const unsigned char* data, size_t size, int bpp, PixelWriter& writer) {
  size_t at = 0;
  while (!writer.full()) {
    if (at >= size) return false;
    const unsigned header = data[at++];
    // The low seven bits hold the count less one, so 0x83 repeats one pixel 4 times and 0x02 is
    // followed by 3 separate pixels.
    const unsigned count = (header & 0x7F) + 1;
    if (header & 0x80) {
      // `at` never passes `size`, so this subtraction cannot wrap round.
      if (size - at < size_t(bpp)) return false;
      const uint32_t pixel = readPixel(data + at, bpp);
      at += size_t(bpp);
      for (unsigned i = 0; i < count; ++i) writer.put(pixel);
    } else {
      // The whole packet must be present, even when the picture needs only part of it.
      if (size - at < size_t(bpp) * count) return false;
      for (unsigned i = 0; i < count; ++i, at += size_t(bpp)) writer.put(readPixel(data + at, bpp));
    }
  }
  return true;
}

}  // namespace

bool decodeTga(const std::string& bytes, Image& image, std::string& error) {
  if (bytes.size() < 18) {
    error = "too small";
    return false;
  }
  const Header h = readHeader(bytes);
  if (h.colorMapType != 0 || (h.imageType != 2 && h.imageType != 10) || (h.bits != 24 && h.bits != 32) ||
      h.width < 1 || h.width > kMaxSide || h.height < 1 || h.height > kMaxSide) {
    error = formatString("unsupported TGA (type %d, %d bpp, cmap %d, %dx%d)", h.imageType, h.bits,
                         h.colorMapType, h.width, h.height);
    return false;
  }
  const int bpp = h.bits / 8;
  const size_t start = 18 + size_t(h.idLength);
  // An id field longer than the file would make the unsigned difference wrap, so it counts as no
  // data.
  const size_t available = bytes.size() > start ? bytes.size() - start : 0;
  const uint64_t count = uint64_t(h.width) * uint64_t(h.height);
  // Plain data must all be there before anything is allocated; RLE data needs at least
  // one header and one pixel per 128 pixels, which bounds a hostile size the same way.
  if (h.imageType == 2 && available < count * uint64_t(bpp)) {
    error = "truncated";
    return false;
  }
  // A 100 x 100 picture at 24 bits needs at least 79 packets of 4 bytes, 316 in all. Passing this
  // is no proof of complete data; decodeRle still checks each packet.
  if (h.imageType == 10 && available < (count + 127) / 128 * uint64_t(1 + bpp)) {
    error = "truncated RLE";
    return false;
  }
  std::vector<uint32_t> pixels;
  try {
    pixels.assign(size_t(count), 0u);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return false;
  }
  PixelWriter writer(pixels, h.width, h.height, h.descriptor);
  // The offset stops at the end of the data, so the pointer stays within the string even if
  // `start` lies beyond it.
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data()) + (bytes.size() > start ? start : bytes.size());
  if (h.imageType == 2) {
    for (uint64_t i = 0; i < count; ++i) writer.put(readPixel(data + i * uint64_t(bpp), bpp));
  } else if (!decodeRle(data, available, bpp, writer)) {
    error = "truncated RLE";
    return false;
  }
  bool allZero = true, allOpaque = true;
  for (uint32_t p : pixels) {
    const uint32_t a = p >> 24;
    allZero = allZero && a == 0;
    allOpaque = allOpaque && a == 255;
  }
  // Alpha that is zero everywhere is taken as unused, as the picture would otherwise be invisible.
  // One pixel with any other alpha is enough to keep all values as they are.
  if (allZero) {
    for (uint32_t& p : pixels) p |= 0xFF000000u;
    allOpaque = true;
  }
  // Reached only on success, which keeps the promise that a failure leaves `image` untouched;
  // `source` is not set here.
  image.width = h.width;
  image.height = h.height;
  image.pixels = std::move(pixels);
  image.hasAlpha = !allOpaque;
  image.isGenerated = false;
  return true;
}

uint32_t blendPixel(uint32_t destination, uint32_t source) {
  const uint32_t a = source >> 24;
  if (a == 255) return source & 0x00FFFFFFu;
  if (a == 0) return destination;
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const uint32_t s = (source >> shift) & 0xFF, d = (destination >> shift) & 0xFF;
    // Adding 127 rounds to the nearest value: 200 over 100 at alpha 128 gives 38427 / 255 = 150.
    // The result is at most 255, so no channel spills into the next.
    out |= ((s * a + d * (255 - a) + 127) / 255) << shift;
  }
  return out;
}
