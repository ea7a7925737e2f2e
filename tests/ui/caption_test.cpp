#include "ui/captions.h"

#include <gtest/gtest.h>

#include "base/process.h"
#include "base/wintext.h"
#include "support/log_watch.h"
#include "ui/surface.h"

namespace {

using Style = CaptionStyle;
using State = ControlState;

CaptionRequest request(const wchar_t* text, RECT rect, Style style, State state,
                       CaptionAlign align = CaptionAlign::Centre) {
  return {text, rect, {36, 18, align, style, true}, state};
}

int inked(const Image& image) {
  int n = 0;
  for (uint32_t p : image.pixels) n += (p >> 24) != 0;
  return n;
}

}  // namespace

TEST(Captions, CacheReusesAndLogsTheStartCaptionPerState) {
  Surface surface;
  ASSERT_TRUE(surface.create(1152, 768));
  CaptionCache cache;
  LogWatch watch;
  const RECT start = {810, 614, 1062, 682};
  cache.draw(surface, request(L"Start", start, Style::Start, State::Normal));
  cache.draw(surface, request(L"Start", start, Style::Start, State::Normal));
  cache.draw(surface, request(L"Start", start, Style::Start, State::Hot));
  cache.draw(surface, request(L"Start", start, Style::Start, State::Normal));  // back to an earlier state: cached
  cache.draw(surface, request(L"Label", {0, 0, 80, 30}, Style::Label, State::Normal));  // not the Start caption: not logged
  EXPECT_EQ(cache.size(), 3u);
  const std::vector<std::string> log = watch.messages();
  ASSERT_EQ(log.size(), 2u);
  const std::string face = wideToUtf8(captionFace(L"Start", true));
  EXPECT_EQ(log[0], "art caption locale=" + wideToUtf8(uiLocale) + " face=" + face + " text=Start em=36 state=0");
  EXPECT_EQ(log[1].substr(log[1].size() - 7), "state=1");

  // More than 128 entries: the cache starts again.
  for (int i = 0; i < 130; ++i) cache.draw(surface, request(L"x", {0, 0, 10 + i, 20}, Style::Label, State::Normal));
  EXPECT_LT(cache.size(), 129u);
}

TEST(Captions, InkWiderOrTallerThanTheImageStaysInside) {
  // At the smallest size the text is far wider than its image, and taller: the placement
  // puts ink at negative offsets on every side, which must be cut, not written.
  using A = CaptionAlign;
  const struct { RECT rect; CaptionAlign align; } cases[] = {
      {{0, 0, 12, 4}, A::Right}, {{0, 0, 12, 4}, A::Centre}, {{0, 0, 3, 2}, A::Left}, {{0, 0, 1, 1}, A::Right}};
  for (const auto& c : cases) {
    CaptionRequest q = request(L"一段很长很长很长的说明文字", c.rect, Style::Title, State::Pressed, c.align);
    const Image image = renderCaption(q, L"SimSun");
    EXPECT_EQ(image.width, c.rect.right);
    EXPECT_EQ(image.height, c.rect.bottom);
    EXPECT_EQ(image.pixels.size(), size_t(c.rect.right) * size_t(c.rect.bottom));
  }
  const Image roomy = renderCaption(request(L"Start", {0, 0, 252, 68}, Style::Start, State::Normal), captionFace(L"Start", true));
  EXPECT_TRUE(roomy.hasAlpha);
  EXPECT_GT(inked(roomy), 200);
  EXPECT_EQ(roomy.pixels[0] >> 24, 0u);  // the corner stays clear
}

TEST(Captions, FaceNeedsEveryGlyph) {
  // A character no installed face has (a private-use code point) falls back to SimSun.
  EXPECT_EQ(captionFace(L"\uE000\uE001", true), L"SimSun");
  // The face follows the language (the cache key holds it): a calligraphic face for
  // Chinese, a book face for English, when installed.
  const std::wstring saved = uiLocale;
  uiLocale = L"zh-CN";
  const std::wstring chinese = captionFace(L"进入游戏", true);
  uiLocale = L"en";
  const std::wstring english = captionFace(L"进入游戏", true);
  uiLocale = saved;
  if (fontInstalled(L"KaiTi")) {
    EXPECT_EQ(chinese, L"KaiTi");
  }
  if (fontInstalled(L"Palatino Linotype")) {
    EXPECT_EQ(english, L"SimSun");  // no CJK glyphs in the book faces
  }
  EXPECT_NE(chinese, L"Palatino Linotype");
}
