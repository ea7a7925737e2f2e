#include "formats/tga.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string header(int type, int bits, int width, int height, int descriptor, int cmap = 0, int idLength = 0) {
  std::string h(18, '\0');
  h[0] = static_cast<char>(idLength);
  h[1] = static_cast<char>(cmap);
  h[2] = static_cast<char>(type);
  h[12] = static_cast<char>(width & 0xFF);
  h[13] = static_cast<char>(width >> 8);
  h[14] = static_cast<char>(height & 0xFF);
  h[15] = static_cast<char>(height >> 8);
  h[16] = static_cast<char>(bits);
  h[17] = static_cast<char>(descriptor);
  return h + std::string(size_t(idLength), 'i');
}

std::string px(uint32_t argb, int bits) {
  std::string p;
  p += static_cast<char>(argb & 0xFF);
  p += static_cast<char>((argb >> 8) & 0xFF);
  p += static_cast<char>((argb >> 16) & 0xFF);
  if (bits == 32) p += static_cast<char>(argb >> 24);
  return p;
}

// A 3 x 2 picture, top row first: A B C / D E F.
const std::vector<uint32_t> kPicture = {0x80FF0000, 0xFF00FF00, 0xFF0000FF, 0x10FFFFFF, 0xFF123456, 0x00000000};

std::string plainFile(int bits, int descriptor) {
  std::string f = header(2, bits, 3, 2, descriptor, 0, 2);
  for (int fileRow = 0; fileRow < 2; ++fileRow) {
    const int y = (descriptor & 0x20) ? fileRow : 1 - fileRow;
    for (int c = 0; c < 3; ++c) {
      const int x = (descriptor & 0x10) ? 2 - c : c;
      f += px(kPicture[size_t(y * 3 + x)], bits);
    }
  }
  return f;
}

struct Outcome {
  bool ok;
  std::string error;
  Image image;
};

Outcome decode(const std::string& bytes) {
  Outcome o;
  o.image.width = -7;  // a failure must leave the image as it was
  o.ok = decodeTga(bytes, o.image, o.error);
  return o;
}

}  // namespace

TEST(Tga, EveryRowAndColumnOrderGivesTheSamePixels) {
  for (int descriptor : {0x00, 0x20, 0x10, 0x30, 0x28}) {
    SCOPED_TRACE(descriptor);
    Outcome o = decode(plainFile(32, descriptor));
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.image.width, 3);
    EXPECT_EQ(o.image.height, 2);
    EXPECT_EQ(o.image.pixels, kPicture);
    EXPECT_TRUE(o.image.hasAlpha);
    EXPECT_FALSE(o.image.isGenerated);
  }
}

TEST(Tga, AlphaRules) {
  // 24 bits: opaque. 32 bits with every alpha 0: treated as opaque. All 255: opaque.
  struct Case { int bits; uint32_t a, b; bool hasAlpha; uint32_t firstOut; } cases[] = {
      {24, 0x00112233, 0x00445566, false, 0xFF112233},
      {32, 0x00112233, 0x00445566, false, 0xFF112233},
      {32, 0xFF112233, 0xFF445566, false, 0xFF112233},
      {32, 0xFF112233, 0x00445566, true, 0xFF112233},
      {32, 0x7F112233, 0xFF445566, true, 0x7F112233},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    Outcome o = decode(header(2, c.bits, 2, 1, 0x20) + px(c.a, c.bits) + px(c.b, c.bits));
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.image.hasAlpha, c.hasAlpha);
    EXPECT_EQ(o.image.pixels[0], c.firstOut);
  }
}

TEST(Tga, RunLengthPacketsCrossRowsAndOvershootIsCut) {
  // 3 x 2, bottom row first: a run of 4 crosses from the bottom row into the top one, a
  // raw packet of 2 finishes it, and a run of 5 more pixels is dropped without error.
  std::string f = header(10, 24, 3, 2, 0x00);
  f += char(0x80 | 3) + px(0xAA0000, 24);
  f += char(1) + px(0x00BB00, 24) + px(0x0000CC, 24);
  f += char(0x80 | 4) + px(0x123456, 24);
  Outcome o = decode(f);
  ASSERT_TRUE(o.ok) << o.error;
  const std::vector<uint32_t> want = {0xFFAA0000, 0xFF00BB00, 0xFF0000CC, 0xFFAA0000, 0xFFAA0000, 0xFFAA0000};
  EXPECT_EQ(o.image.pixels, want);
  EXPECT_FALSE(o.image.hasAlpha);
}

TEST(Tga, Refusals) {
  const std::string rleOk = header(10, 32, 2, 1, 0x20) + char(0x81) + px(0xFF010203, 32);
  struct Case { std::string bytes; std::string error; } cases[] = {
      {std::string(17, '\0'), "too small"},
      {header(1, 24, 2, 2, 0), "unsupported TGA (type 1, 24 bpp, cmap 0, 2x2)"},
      {header(2, 24, 2, 2, 0, 1), "unsupported TGA (type 2, 24 bpp, cmap 1, 2x2)"},
      {header(2, 16, 2, 2, 0), "unsupported TGA (type 2, 16 bpp, cmap 0, 2x2)"},
      {header(2, 24, 0, 2, 0), "unsupported TGA (type 2, 24 bpp, cmap 0, 0x2)"},
      {header(10, 32, 4097, 1, 0), "unsupported TGA (type 10, 32 bpp, cmap 0, 4097x1)"},
      {header(2, 24, 2, 2, 0) + std::string(11, 'x'), "truncated"},
      {header(2, 24, 2, 2, 0, 0, 5) + std::string(11, 'x'), "truncated"},  // the id field is not pixels
      {rleOk.substr(0, 18), "truncated RLE"},                            // no packet at all
      {rleOk.substr(0, rleOk.size() - 1), "truncated RLE"},              // inside a run packet
      {header(10, 24, 3, 1, 0) + char(2) + px(1, 24) + px(2, 24), "truncated RLE"},  // inside a raw packet
      {header(10, 24, 4, 1, 0) + char(0x81) + px(1, 24), "truncated RLE"},  // ends before the last packet
      // Hostile sizes: the largest picture with next to no data fails before any allocation.
      {header(2, 32, 4096, 4096, 0) + std::string(64, 'x'), "truncated"},
      {header(10, 32, 4096, 4096, 0) + char(0xFF) + px(0, 32), "truncated RLE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Outcome o = decode(c.bytes);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.image.width, -7);
    EXPECT_TRUE(o.image.pixels.empty());
  }
  Outcome ok = decode(rleOk);
  EXPECT_TRUE(ok.ok) << ok.error;
}

TEST(Tga, WidestAcceptedSide) {
  std::string f = header(10, 24, 4096, 1, 0x20);
  for (int i = 0; i < 32; ++i) f += char(0xFF) + px(0x010203, 24);
  Outcome o = decode(f);
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.image.pixels.size(), 4096u);
  EXPECT_EQ(o.image.pixels[4095], 0xFF010203u);
}

TEST(Tga, BlendEdges) {
  struct Case { uint32_t d, s, want; } cases[] = {
      {0xAB102030, 0x00FFFFFF, 0xAB102030},  // alpha 0: destination bit for bit
      {0x00102030, 0xFF405060, 0x00405060},  // alpha 255: source colour, top byte cleared
      {0x00000000, 0x80FFFFFF, 0x00808080},  // (255*128 + 127) / 255 = 128
      {0x00FF00FF, 0x01000000, 0x00FE00FE},  // (255*254 + 127) / 255 = 254
      {0xFF000000, 0x7F000000, 0x00000000},  // a blended result always has top byte 0
  };
  for (const Case& c : cases) EXPECT_EQ(blendPixel(c.d, c.s), c.want) << std::hex << c.d << " " << c.s;
}
