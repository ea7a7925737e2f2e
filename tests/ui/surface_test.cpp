#include "ui/surface.h"

#include <gtest/gtest.h>

namespace {

Image picture(int w, int h, uint32_t colour) {
  Image image;
  image.width = w;
  image.height = h;
  image.pixels.assign(size_t(w) * size_t(h), colour);
  return image;
}

bool sameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

TEST(WindowRegion, RunsOfAlphaAtLeast128PerRow) {
  Image bg = picture(1152, 768, 0x00000000);
  auto set = [&](int x, int y, uint32_t p) { bg.pixels[size_t(y) * 1152 + size_t(x)] = p; };
  // Row 0: a run at the left edge, alpha 127 breaks it, a run touching the right edge.
  for (int x = 0; x < 3; ++x) set(x, 0, 0x80FFFFFF);
  set(3, 0, 0x7FFFFFFF);
  set(4, 0, 0xFF000000);
  for (int x = 1150; x < 1152; ++x) set(x, 0, 0xFF123456);
  // Row 5: one pixel alone; the last row: every pixel.
  set(700, 5, 0xC0000000);
  for (int x = 0; x < 1152; ++x) set(x, 767, 0xFFFFFFFF);
  const std::vector<RECT> want = {{0, 0, 3, 1}, {4, 0, 5, 1}, {1150, 0, 1152, 1}, {700, 5, 701, 6}, {0, 767, 1152, 768}};
  const std::vector<RECT> got = windowRegionRects(bg);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(sameRect(got[i], want[i])) << i;

  const UniqueRegion region = buildWindowRegion(bg);
  ASSERT_TRUE(region);
  EXPECT_TRUE(PtInRegion(region.get(), 1151, 0));
  EXPECT_FALSE(PtInRegion(region.get(), 3, 0));
  EXPECT_TRUE(PtInRegion(region.get(), 700, 5));
  EXPECT_FALSE(PtInRegion(region.get(), 700, 6));
}

TEST(WindowRegion, OpaqueBackgroundIsTheWholeWindowAndOthersHaveNone) {
  const UniqueRegion whole = buildWindowRegion(picture(1152, 768, 0xFF101010));
  ASSERT_TRUE(whole);
  const UniqueRegion rect(CreateRectRgn(0, 0, 1152, 768));
  EXPECT_TRUE(EqualRgn(whole.get(), rect.get()));

  Image generated;
  makeFallbackBackground(generated);
  EXPECT_FALSE(buildWindowRegion(generated));
  EXPECT_FALSE(buildWindowRegion(picture(1152, 767, 0xFFFFFFFF)));
  EXPECT_FALSE(buildWindowRegion(picture(1152, 768, 0x7FFFFFFF)));  // nothing opaque enough
}

TEST(FallbackBackground, KnownPixels) {
  Image bg;
  makeFallbackBackground(bg);
  ASSERT_EQ(bg.width, 1152);
  EXPECT_TRUE(bg.isGenerated);
  EXPECT_FALSE(bg.hasAlpha);
  EXPECT_EQ(bg.source, "generated");
  auto at = [&](int x, int y) { return bg.pixels[size_t(y) * 1152 + size_t(x)]; };
  EXPECT_EQ(at(500, 0), 0xFFB48C3Cu);   // outer frame
  EXPECT_EQ(at(500, 1), 0xFF6E5424u);   // inner frame
  EXPECT_EQ(at(500, 100), 0xFF16161Au);  // gradient: 20 + 100 * 16 / 768 = 22
  EXPECT_EQ(at(24, 600), 0xFF0C0C0Eu);  // lower panel
  EXPECT_EQ(at(987, 701), 0xFF0C0C0Eu);
  EXPECT_EQ(at(988, 600), 0xFF202024u);  // right of the panel: the gradient
  EXPECT_EQ(at(24, 506), 0xFFB48C3Cu);  // rule above the panel
  EXPECT_EQ(at(960, 470), 0xFF202026u); // news area
  EXPECT_EQ(at(393, 522), 0xFF5A5A5Au); // progress track
  EXPECT_EQ(at(709, 522), 0xFF0C0C0Eu);
}

TEST(SurfaceOps, ClipsAndBlends) {
  Surface s;
  ASSERT_TRUE(s.create(8, 4));
  s.fillRect({-5, -5, 100, 100}, 0x00102030);
  EXPECT_EQ(s.bits[31], 0x00102030u);

  // A 3 x 2 source whose block starts partly outside it: only the overlap is drawn.
  Image src = picture(3, 2, 0xFF0000FF);
  src.pixels[1] = 0x80FFFFFF;
  src.hasAlpha = true;
  s.drawImage(6, 3, src, -1, 0, 4, 2);  // destination column 6 maps to source -1: skipped
  EXPECT_EQ(s.bits[3 * 8 + 6], 0x00102030u);
  EXPECT_EQ(s.bits[3 * 8 + 7], 0x000000FFu);  // source (0, 0), opaque
  EXPECT_EQ(s.bits[2 * 8 + 7], 0x00102030u);  // above the block
  s.drawImage(0, 0, src, 1, 0, 1, 1);         // alpha 128 over (16, 32, 48)
  EXPECT_EQ(s.bits[0], blendPixel(0x00102030, 0x80FFFFFF));

  s.dimRect({0, 1, 8, 2}, 128);
  EXPECT_EQ(s.bits[8], 0x00081018u);
  s.dimRect({0, 1, 8, 2}, 256);
  EXPECT_EQ(s.bits[8], 0x00081018u);
  s.frameRect({1, 1, 4, 4}, 0x00ABCDEF);
  EXPECT_EQ(s.bits[1 * 8 + 1], 0x00ABCDEFu);
  EXPECT_EQ(s.bits[3 * 8 + 3], 0x00ABCDEFu);
  EXPECT_NE(s.bits[2 * 8 + 2], 0x00ABCDEFu);  // the inside stays
}
