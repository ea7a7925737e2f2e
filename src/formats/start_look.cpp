/*
 * Recolours plate pixels for a button state and tests whether a point lies on the rounded plate.
 * Colours are split into 8-bit channels, altered and packed again.
 */
#include "formats/start_look.h"

namespace {

uint32_t channel(uint32_t rgb, int shift) { return (rgb >> shift) & 0xFF; }
uint32_t pack(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }

}  // namespace

uint32_t startLookPixel(uint32_t rgb, ControlState look) {
  const uint32_t r = channel(rgb, 16), g = channel(rgb, 8), b = channel(rgb, 0);
  switch (look) {
    case ControlState::Normal: return rgb & 0xFFFFFF;
    case ControlState::Hot: {  // a quarter brighter, the lacquer's colour kept (not toward white)
      // Capped so a bright channel cannot spill into its neighbour: 200 becomes 250, while 220
      // would be 275 and becomes 255.
      const auto lift = [](uint32_t c) { return c + c / 4 > 255 ? 255u : c + c / 4; };
      return pack(lift(r), lift(g), lift(b));
    }
    case ControlState::Pressed: return pack(r * 5 / 8, g * 5 / 8, b * 5 / 8);
    case ControlState::Disabled: {
      // Grey at half the brightness, its contrast squeezed toward the middle: flat.
      const uint32_t luma = (r * 77 + g * 150 + b * 29) >> 8;
      // Luma 0 to 255 maps to 52 to 147.
      const uint32_t flat = 52 + luma * 3 / 8;
      return pack(flat, flat, flat + 4);
    }
  }
  return rgb & 0xFFFFFF;
}

bool onRoundedBox(const Box& box, int radius, int x, int y) {
  if (!box.contains(x, y)) return false;
  // Clamps to the nearest corner centre; between corners the offset is 0. With left and top 0 and
  // radius 16, (3, 3) gives 169 + 169 = 338, over 256: outside.
  const int cx = x < box.left + radius ? box.left + radius : x >= box.right - radius ? box.right - radius - 1 : x;
  const int cy = y < box.top + radius ? box.top + radius : y >= box.bottom - radius ? box.bottom - radius - 1 : y;
  const int dx = x - cx, dy = y - cy;
  return dx * dx + dy * dy <= radius * radius;
}
