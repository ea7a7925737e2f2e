/*
 * Checks where the pictures of a window skin are taken from and what is logged about it. A test
 * points the base directory at a fresh temporary folder, puts TGA files there loose or in a pack,
 * calls loadSkin and compares the log with the expected sources; pixel colours then confirm the
 * choice. The built-in art needs no folder. A LogWatch has to exist before the call whose messages
 * it collects.
 */
#include "ui/skin.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "base/sha256.h"
#include "base/text.h"
#include "support/log_watch.h"
#include "packs/pack_store.h"
#include "packs/packing.h"
#include "support/test_support.h"

namespace {

// Builds a run-length coded true-colour TGA of a single colour. Byte 17 says 8 alpha bits and rows
// from the top; the pixel is stored as blue, green, red, alpha.
std::string tga(int w, int h, uint32_t colour = 0xFF336699) {
  std::string f(18, '\0');
  f[2] = 10;
  f[12] = char(w & 255), f[13] = char(w >> 8), f[14] = char(h & 255), f[15] = char(h >> 8);
  f[16] = 32;
  f[17] = 0x28;
  const std::string pixel = {char(colour & 255), char((colour >> 8) & 255), char((colour >> 16) & 255), char(colour >> 24)};
  // A packet holds up to 128 pixels, its low seven bits the count less one. 40 x 20 is 800 pixels:
  // six packets starting 0xFF, then one of 32, 0x80 | 31 = 0x9F.
  for (int left = w * h; left > 0; left -= 128) f += char(0x80 | (std::min(left, 128) - 1)) + pixel;
  return f;
}

const char kAllGenerated[] =
    " GameStart.tga=generated Close.tga=generated Minimization.tga=generated Choice.tga=generated "
    "Resolution.tga=generated scrollbar.tga=generated bar.tga=generated Register.tga=generated Button.tga=generated";

}  // namespace

TEST(Skin, NothingOnDiskGivesTheBuiltInBackground) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  for (const wchar_t* locale : {L"zh-CN", L"en"}) {
    LogWatch watch;
    Skin skin;
    loadSkin(skin, locale);
    EXPECT_EQ(watch.messages(), std::vector<std::string>{std::string("skin: bg.tga=Orvane bundled") + kAllGenerated});
    EXPECT_EQ(skin[0].width, 1152);
    EXPECT_TRUE(skin[0].hasAlpha);  // our backgrounds are shaped
    EXPECT_TRUE(skin[1].isGenerated);
    EXPECT_EQ(skin[1].width, 464);
    EXPECT_EQ(skin[1].height, 86);
  }
}

TEST(Skin, FoldersInOrderWithSizeAndDecodeChecks) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  for (const wchar_t* sub : {L"Image", L"Image\\Autopatch", L"Image\\Autopatch\\KV", L"Image\\Autopatch\\JT",
                             L"Image\\Autopatch\\Orvane"})
    CreateDirectoryW(dir.file(sub).c_str(), nullptr);
  // One row too many for a 464 x 86 picture, so it is passed over and the JT file is taken.
  writeBytes(dir.file(L"Image\\Autopatch\\KV\\GameStart.tga"), tga(464, 87));
  writeBytes(dir.file(L"Image\\Autopatch\\JT\\GameStart.tga"), tga(464, 86));
  // Long enough to fill the 18-byte header, so its letters are read as fields: 'o' (111) is the
  // colour map type, 't' (116) the image type, and "e " the width, 0x2065 = 8293. JT has no copy,
  // so the picture is generated.
  writeBytes(dir.file(L"Image\\Autopatch\\KV\\Close.tga"), "not a picture at all");
  writeBytes(dir.file(L"Image\\Autopatch\\JT\\bar.tga"), tga(309, 4));
  writeBytes(dir.file(L"Image\\Autopatch\\KV\\bg.tga"), tga(1152, 768));  // never looked for
  writeBytes(dir.file(L"Image\\Autopatch\\Orvane\\bg-clean.tga"), tga(1152, 768, 0xFF010203));

  LogWatch watch;
  Skin skin;
  loadSkin(skin, L"zh-HK");
  const std::vector<std::string> want = {
      "skin KV\\GameStart.tga: size 464x87, expected 464x86 - ignored",
      "skin KV\\Close.tga: unsupported TGA (type 116, 32 bpp, cmap 111, 8293x29793)",
      "skin: bg.tga=Orvane override GameStart.tga=JT Close.tga=generated Minimization.tga=generated "
      "Choice.tga=generated Resolution.tga=generated scrollbar.tga=generated bar.tga=JT "
      "Register.tga=generated Button.tga=generated"};
  EXPECT_EQ(watch.messages(), want);
  EXPECT_EQ(skin[0].pixels[0], 0xFF010203u);
  EXPECT_FALSE(skin[0].hasAlpha);

  // The English interface looks for its own override only.
  LogWatch english;
  loadSkin(skin, L"en");
  EXPECT_EQ(english.messages().back().substr(0, 34), "skin: bg.tga=Orvane bundled GameSt");
  writeBytes(dir.file(L"Image\\Autopatch\\Orvane\\bg-clean.en.tga"), tga(1152, 767));  // wrong size: silent
  LogWatch wrong;
  loadSkin(skin, L"en");
  EXPECT_EQ(wrong.messages().back().substr(0, 34), "skin: bg.tga=Orvane bundled GameSt");
}

TEST(Skin, AFileOnlyInThePacksIsFoundAndUsed) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  const std::string bytes = tga(40, 20, 0xFF445566);
  const ManifestFile file =
      makeManifestFile(sha256Hex(bytes.data(), bytes.size()), bytes.size(), "-", "Image/Autopatch/JT/Choice.tga");
  ASSERT_TRUE(writeBytes(dir.file(L"choice.tmp"), bytes));
  {
    // This store is gone before loadSkin runs, which is given none, so the picture has to be found
    // through the index that saveIndex wrote.
    PackStore store;
    ASSERT_TRUE(store.loadIndex());
    std::string error;
    ASSERT_TRUE(packLooseFile(store, file.path, file, file.size, dir.file(L"choice.tmp"), nullptr, error)) << error;
    ASSERT_TRUE(store.saveIndex(error)) << error;
  }
  DeleteFileW(dir.file(L"choice.tmp").c_str());
  ASSERT_FALSE(fileExists(dir.file(L"Image\\Autopatch\\JT\\Choice.tga")));

  LogWatch watch;
  Skin skin;
  loadSkin(skin, L"zh-CN");
  // A single message also means that the 40 x 20 picture passed the size check; a refusal would
  // have been logged.
  ASSERT_EQ(watch.messages().size(), 1u);
  EXPECT_NE(watch.messages()[0].find(" Choice.tga=JT "), std::string::npos) << watch.messages()[0];
  EXPECT_EQ(skin[4].pixels[0], 0xFF445566u);
}

TEST(Skin, BuiltInArtAndItsFrames) {
  LogWatch watch;
  BuiltInArt art;
  loadBuiltInArt(art);
  EXPECT_TRUE(watch.messages().empty());
  EXPECT_EQ(art.button.height, 480);
  EXPECT_EQ(art.buttonEn.height, 240);
  using S = ControlState;
  // Simplified and traditional frames share one strip, the traditional ones three rows further
  // down: Hot is 1, so zh-HK gets 3 + 1 = 4. English counts from 0 in its own strip.
  const struct { const wchar_t* locale; ControlState state; const Image* image; int row; } cases[] = {
      {L"zh-CN", S::Normal, &art.button, 0}, {L"zh-CN", S::Pressed, &art.button, 2},
      {L"zh-TW", S::Normal, &art.button, 3}, {L"zh-HK", S::Hot, &art.button, 4},
      {L"en", S::Pressed, &art.buttonEn, 2}};
  for (const auto& c : cases) {
    // Starts outside the valid rows, so a call that leaves it unset fails even where row 0 is
    // expected.
    int row = -1;
    EXPECT_EQ(resourcesButtonFrame(art, c.locale, c.state, &row), c.image) << c.locale;
    EXPECT_EQ(row, c.row) << c.locale;
  }
  EXPECT_EQ(resourcesDialogArt(art, L"en"), &art.dialogEn);
  EXPECT_EQ(resourcesDialogArt(art, L"zh-TW"), &art.dialog);
  // Without a usable English strip the English interface uses the traditional frames.
  art.buttonEn.height = 239;
  int row = -1;
  EXPECT_EQ(resourcesButtonFrame(art, L"en", S::Hot, &row), &art.button);
  EXPECT_EQ(row, 4);
  art.button.width = 207;
  EXPECT_EQ(resourcesButtonFrame(art, L"zh-CN", S::Normal, &row), nullptr);
}

TEST(Skin, MissingBuiltInImageIsSilentAndABadOneLogged) {
  LogWatch watch;
  Image image;
  EXPECT_FALSE(loadBuiltInImage(299, image));
  EXPECT_TRUE(watch.messages().empty());
  EXPECT_TRUE(loadBuiltInImage(205, image));
  EXPECT_EQ(image.source, "bundled");
  EXPECT_EQ(image.width, 760);
}
