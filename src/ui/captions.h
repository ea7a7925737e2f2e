// Texts drawn as artwork: rendered at four times their size in a calligraphic or serif
// face, reduced to a coverage mask and composed with shadow, outline, gradient and state
// tints into an image with straight alpha. Rendered captions and face choices are cached.
// Window thread only.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "formats/tga.h"
#include "formats/window_layout.h"

class Surface;

enum class CaptionAlign { Left, Centre, Right };
// The colours: the Start caption's (and its glow when hot), a title's, a label's.
enum class CaptionStyle { Start, Title, Label };

// How a kind of caption is set, apart from its text, place and state.
struct CaptionLook {
  int em = 16;      // preferred text height in pixels
  int spacing = 0;  // extra space between characters, in canvas pixels
  CaptionAlign align = CaptionAlign::Left;
  CaptionStyle style = CaptionStyle::Label;
  bool display = false;  // the calligraphic face rather than the serif one
};

struct CaptionRequest {
  std::wstring text;
  RECT rect{};  // its width and height are the caption image's size
  CaptionLook look;
  ControlState state = ControlState::Normal;
};

bool fontInstalled(const std::wstring& face);
std::wstring captionFace(const std::wstring& text, bool display);
Image renderCaption(const CaptionRequest& request, const std::wstring& face);

class CaptionCache {
 public:
  // Renders on a miss (and logs the Start caption), then draws at the rectangle's corner.
  void draw(Surface& surface, CaptionRequest request);
  size_t size() const { return entries_.size(); }
  // The cached image for a request, or null; for tests and for the paint code's probes.
  const Image* find(const CaptionRequest& request, const std::wstring& face) const;

 private:
  struct Entry {
    CaptionRequest request;
    std::wstring face;
    Image image;
  };
  std::vector<Entry> entries_;
};
