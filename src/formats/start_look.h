// How the Start button's face looks in each of its states, applied to the background's
// plate pixel by pixel: hovered brighter in its own colour, pressed darker (and moved down by the caller),
// disabled grey and flat. Pure; any thread.
#pragma once
#include <cstdint>

#include "formats/window_layout.h"

// One 0x00RRGGBB pixel of the plate in that state.
uint32_t startLookPixel(uint32_t rgb, ControlState look);
// Whether (x, y) lies on the plate: the box with its corners rounded by radius.
bool onRoundedBox(const Box& box, int radius, int x, int y);
// How far a pressed plate moves down.
constexpr int kStartPressedShift = 2;
constexpr int kStartPlateRadius = 16;
