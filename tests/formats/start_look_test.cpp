#include "formats/start_look.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

int ch(uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFF); }
// The weights add up to 256, so the shift brings white back to exactly 255.
int luma(uint32_t p) { return (ch(p, 16) * 77 + ch(p, 8) * 150 + ch(p, 0) * 29) >> 8; }

}  // namespace

TEST(StartLook, EachStateReadsApartFromNormal) {
  // Pixels of the crimson plate: the lacquer's light and dark ends, the gold frame.
  const uint32_t plate[] = {0xCE2A3E, 0x6E1422, 0xD6B270, 0xFFD696};
  for (uint32_t p : plate) {
    EXPECT_EQ(startLookPixel(p, ControlState::Normal), p);
    const uint32_t hover = startLookPixel(p, ControlState::Hot), pressed = startLookPixel(p, ControlState::Pressed),
                   grey = startLookPixel(p, ControlState::Disabled);
    EXPECT_GE(luma(hover), luma(p) + luma(p) / 8) << std::hex << p;  // plainly brighter
    // and not washed out: the colour stays as strong (the strongest channel over the weakest)
    const auto chroma = [](uint32_t c) {
      return std::max({ch(c, 16), ch(c, 8), ch(c, 0)}) - std::min({ch(c, 16), ch(c, 8), ch(c, 0)});
    };
    if (luma(p) < 200) {
      EXPECT_GE(chroma(hover), chroma(p)) << std::hex << p;
    }
    EXPECT_LT(luma(pressed), luma(p) * 3 / 4) << std::hex << p;
    EXPECT_LE(std::abs(ch(grey, 16) - ch(grey, 8)), 4) << std::hex << p;  // no colour left
    EXPECT_LE(std::abs(ch(grey, 0) - ch(grey, 8)), 4) << std::hex << p;
  }
  // Flat: the lacquer's light and dark ends come much closer together.
  const int normalSpread = luma(plate[0]) - luma(plate[1]);
  const int greySpread = luma(startLookPixel(plate[0], ControlState::Disabled)) -
                         luma(startLookPixel(plate[1], ControlState::Disabled));
  EXPECT_LT(greySpread * 2, normalSpread);
}

TEST(StartLook, ThePlateHasRoundCorners) {
  // The right and bottom edges are exclusive: x 1088 is on the plate and 1089 is not. Near the
  // corner, (779, 603) lies about 15.6 from the arc's centre (790, 614), inside radius 16, while
  // (776, 600) lies about 19.8 away.
  const Box b{774, 598, 1089, 700};
  const struct {
    int x, y;
    bool on;
  } cases[] = {{774, 598, false}, {1088, 699, false}, {774 + 16, 598, true}, {774, 598 + 16, true},
               {779, 603, true},  {776, 600, false},  {930, 650, true},      {1089, 650, false},
               {773, 650, false}, {1088, 650, true}};
  for (const auto& c : cases) EXPECT_EQ(onRoundedBox(b, 16, c.x, c.y), c.on) << c.x << "," << c.y;
}
