// How the Start button's face looks in each of its states, applied to the background's
// plate pixel by pixel: hovered brighter in its own colour, pressed darker (and moved down by the caller),
// disabled grey and flat. Pure; any thread.
#pragma once
#include <cstdint>

#include "formats/window_layout.h"

enum class StartLook { Normal, Hover, Pressed, Disabled };

// The caption art's state number (0 normal, 1 hot, 2 pressed, 3 disabled).
StartLook startLookOf(int captionState);
// One 0x00RRGGBB pixel of the plate in that look.
uint32_t startLookPixel(uint32_t rgb, StartLook look);
// Whether (x, y) lies on the plate: the box with its corners rounded by radius.
bool onRoundedBox(const Box& box, int radius, int x, int y);
// How far a pressed plate moves down.
constexpr int kStartPressedShift = 2;
constexpr int kStartPlateRadius = 16;
