// The window's artwork: the ten skin entries (loose or packed files in the two skin folders,
// the background override, the built-in backgrounds, generated stand-ins) and the built-in
// game resources button and dialog art. Window thread only.
#pragma once
#include <array>
#include <string>

#include "formats/tga.h"
#include "formats/window_layout.h"

constexpr int kSkinEntries = 10;
using Skin = std::array<Image, kSkinEntries>;

struct BuiltInArt {
  Image button;    // 204: 208 x 480, six frames (simplified, then traditional)
  Image buttonEn;  // 207: 208 x 240, three frames
  Image dialog;    // 205: 760 x 490
  Image dialogEn;  // 208: 760 x 490
};

// locale: the interface language ("en" selects the English background). Logs each
// rejected file and the "skin: ..." summary.
void loadSkin(Skin& skin, const std::wstring& locale);
bool loadBuiltInImage(int resource, Image& image);
bool loadBuiltInBackground(Image& image, const std::wstring& locale);
// The four images and their two "missing from the exe" lines.
void loadBuiltInArt(BuiltInArt& art);

// The 208 x 80 frame of the game resources button when normal, hot or pressed: the image
// and the frame's row, or null when the artwork is unusable.
const Image* resourcesButtonFrame(const BuiltInArt& art, const std::wstring& locale, ControlState state, int* row);
const Image* resourcesDialogArt(const BuiltInArt& art, const std::wstring& locale);
