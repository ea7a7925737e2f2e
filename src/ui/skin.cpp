#include "ui/skin.h"

#include <windows.h>

#include "base/log.h"
#include "base/process.h"
#include "base/wintext.h"
#include "packs/pack_store.h"
#include "base/files.h"
#include "ui/surface.h"

namespace {

struct SkinEntry {
  const wchar_t* file;
  int width, height;
};
// The position is the skin index, so reordering rows changes which image a caller gets. Row 0 must
// stay the background: loadSkin sends it to loadBackground, which has its own paths and size.
const SkinEntry kEntries[kSkinEntries] = {
    {L"bg.tga", 1152, 768},       {L"GameStart.tga", 464, 86}, {L"Close.tga", 46, 25},
    {L"Minimization.tga", 46, 25}, {L"Choice.tga", 40, 20},    {L"Resolution.tga", 127, 40},
    {L"scrollbar.tga", 117, 39},   {L"bar.tga", 309, 4},       {L"Register.tga", 300, 36},
    {L"Button.tga", 220, 32}};

struct SkinFolder {
  const wchar_t* path;
  const char* label;
};
// Searched in this order: a usable file in the first folder hides its namesake in the second.
const SkinFolder kFolders[] = {{L"Image\\Autopatch\\KV", "KV"}, {L"Image\\Autopatch\\JT", "JT"}};

void loadBackground(Image& out, const std::wstring& locale) {
  const wchar_t* override = englishLocale(locale) ? L"Image\\Autopatch\\Orvane\\bg-clean.en.tga"
                                              : L"Image\\Autopatch\\Orvane\\bg-clean.tga";
  Image image;
  std::string error;
  // A failed override is not logged; the next source is tried.
  if (loadTgaFile(override, image, error) && image.width == 1152 && image.height == 768) {
    image.source = "Orvane override";
    out = std::move(image);
    return;
  }
  if (loadBuiltInBackground(out, locale)) return;
  makeFallbackBackground(out);
}

void loadEntry(Image& out, const SkinEntry& entry) {
  for (const SkinFolder& folder : kFolders) {
    const std::wstring relative = std::wstring(folder.path) + L"\\" + entry.file;
    // Absence is normal and silent, while a file that exists but is rejected gets a log line.
    // Either way the next folder is tried: a 40x25 Close.tga in KV is ignored and JT's 46x25 one
    // is used.
    if (!gameFileExists(baseDirPath(relative))) continue;
    const std::string name = wideToUtf8(entry.file);
    Image image;
    std::string error;
    if (!loadTgaFile(relative, image, error)) {
      logPrintf("skin %s\\%s: %s", folder.label, name.c_str(), error.c_str());
      continue;
    }
    if (image.width != entry.width || image.height != entry.height) {
      logPrintf("skin %s\\%s: size %dx%d, expected %dx%d - ignored", folder.label, name.c_str(), image.width,
                image.height, entry.width, entry.height);
      continue;
    }
    image.source = folder.label;
    out = std::move(image);
    return;
  }
  makeSolidImage(out, entry.width, entry.height, 0xFF000000);
}

bool resourceBytes(int resource, std::string& bytes) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(resource), RT_RCDATA);
  if (!found) return false;
  const DWORD size = SizeofResource(module, found);
  // An empty resource counts as missing. The bytes are copied out, since the locked pointer refers
  // to the module's own data and is not freed.
  HGLOBAL loaded = size ? LoadResource(module, found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return false;
  bytes.assign(static_cast<const char*>(data), size);
  return true;
}

bool exactly(const Image& image, int w, int h) { return image.width == w && image.height == h; }

}  // namespace

void loadSkin(Skin& skin, const std::wstring& locale) {
  std::string summary;
  for (int i = 0; i < kSkinEntries; ++i) {
    skin[size_t(i)] = Image();
    if (i == 0)
      loadBackground(skin[0], locale);
    else
      loadEntry(skin[size_t(i)], kEntries[i]);
    summary += (i ? " " : "") + wideToUtf8(kEntries[i].file) + "=" + skin[size_t(i)].source;
  }
  logPrintf("skin: %s", summary.c_str());
}

bool loadBuiltInImage(int resource, Image& image) {
  std::string bytes, error;
  if (!resourceBytes(resource, bytes)) return false;
  Image decoded;
  if (!decodeTga(bytes, decoded, error)) {
    logPrintf("bundled image %d: %s", resource, error.c_str());
    return false;
  }
  decoded.source = "bundled";
  // Assigned only after a successful decode, so a failure leaves the caller's image as it was.
  image = std::move(decoded);
  return true;
}

bool loadBuiltInBackground(Image& image, const std::wstring& locale) {
  std::string bytes, error;
  // English tries 206 first and falls back to 201; other locales go straight to 201.
  if (!(englishLocale(locale) && resourceBytes(206, bytes)) && !resourceBytes(201, bytes)) return false;
  Image decoded;
  if (!decodeTga(bytes, decoded, error) || !exactly(decoded, 1152, 768)) {
    logPrintf("bundled Orvane background: %s", error.c_str());
    return false;
  }
  decoded.source = "Orvane bundled";
  image = std::move(decoded);
  return true;
}

void loadBuiltInArt(BuiltInArt& art) {
  // The single & makes both loads run even when the first fails; && would skip the dialog.
  const bool chinese = loadBuiltInImage(204, art.button) & loadBuiltInImage(205, art.dialog);
  if (!chinese) logPrintf("p906: the game resources artwork is missing from the exe");
  const bool english = loadBuiltInImage(207, art.buttonEn) & loadBuiltInImage(208, art.dialogEn);
  if (!english) logPrintf("p1038l: the English game resources artwork is missing from the exe");
}

const Image* resourcesButtonFrame(const BuiltInArt& art, const std::wstring& locale, ControlState look, int* row) {
  // This sheet is required even for English. On null, row is not written.
  if (!exactly(art.button, 208, 480)) return nullptr;
  // Outside English, zh-CN uses rows 0 to 2 and other locales 3 to 5: pressed (2) in zh-TW gives
  // row 5, which starts at y = 5 * 80 = 400 of 480.
  const int state = static_cast<int>(look);  // the art's rows: normal, hot, pressed
  if (englishLocale(locale) && exactly(art.buttonEn, 208, 240)) {
    *row = state;
    return &art.buttonEn;
  }
  *row = locale == L"zh-CN" ? state : state + 3;
  return &art.button;
}

const Image* resourcesDialogArt(const BuiltInArt& art, const std::wstring& locale) {
  // English falls back to the other dialog when its own has the wrong size.
  if (englishLocale(locale) && exactly(art.dialogEn, 760, 490)) return &art.dialogEn;
  return exactly(art.dialog, 760, 490) ? &art.dialog : nullptr;
}
