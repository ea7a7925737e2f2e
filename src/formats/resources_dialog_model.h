// The game resources dialog's rules: which cards show, which react, what counts as
// installed and changed, the bytes to download, to keep free and to give back, whether
// Apply may run, the line under the cards and the steps Apply takes. Pure functions of the
// dialog's ticks and the last resources report; the window reads the facts and acts.
#pragma once
#include <cstdint>
#include <string>

#include "formats/resources_info.h"

constexpr int kDialogCards = 5;          // 0-2 HD1-HD3, 3-4 voice packs 0-1
constexpr uint64_t kSpaceMargin = 268435456;  // kept free beyond the download

struct DialogView {
  ResourcesInfo info;
  bool received = false;  // a report arrived for this run
  int hdChoice[3] = {-1, -1, -1};  // the saved choices ([Res]), -1 unset
  int voiceChoice[2] = {-1, -1};
  int ticks[kDialogCards] = {0, 0, 0, 0, 0};
  bool voiceTab = false;
  bool open = true;
  bool workerRunning = false;
  bool preview = false;
  bool testFolder = false;
  uint64_t freeBytes = 0;
  bool graphicsIniExists = false;
  bool gpuTierZero = false;  // the graphics INI says the GPU suits the standard files
  bool dx11Changed = false;
};

bool infoReady(const DialogView& v);
bool voiceReady(const DialogView& v);  // infoReady and the voice facts are valid
bool cardShown(const DialogView& v, int card);
bool cardEnabled(const DialogView& v, int card);
bool cardInstalled(const DialogView& v, int card);
bool cardTicked(const DialogView& v, int card);
// The bin shows on installed, ticked, enabled cards.
bool cardRemovable(const DialogView& v, int card);

bool hdChanged(const DialogView& v);
bool voiceChanged(const DialogView& v);
bool resourcesChanged(const DialogView& v);
bool voiceRemoved(const DialogView& v);  // an enabled voice pack is installed and unticked
uint64_t downloadBytes(const DialogView& v);
uint64_t requiredBytes(const DialogView& v);
uint64_t freedBytes(const DialogView& v);
bool canApply(const DialogView& v);

// "50M" below 0.1 GiB (at least 1M), else "3.4G"; 0 bytes is "0.0G".
std::wstring formatSize(uint64_t bytes);

enum class LineColour { None, Grey, Pink };
struct DialogLine {
  const wchar_t* key = nullptr;  // the text table's key; null: no line
  std::wstring first, second;    // the sizes its %s take, in order
  LineColour colour = LineColour::None;
};
DialogLine messageLine(const DialogView& v);

// "ready", "unavailable" (a report without HD facts) or "not yet".
const char* infoWord(const DialogView& v);
// The cards counted by the title on the current tab: installed and shown, base card included.
void installedCount(const DialogView& v, int* installed, int* shown);

// Ticks the player has not touched follow the installed state; the others stay.
void seedTicks(DialogView& v, const bool touched[kDialogCards]);

struct ApplyPlan {
  bool run = false;          // canApply and not the preview
  bool saveDx11 = false;     // the DX11 box first
  bool resources = false;    // the packs changed: save [Res], close, run the update again
  bool freeSpace = false;    // an installed HD pack is unticked
  bool saveHd = false;
  int voice[2] = {-1, -1};   // 1 add, 0 remove, -1 leave
  int previous[3] = {0, 0, 0};
};
ApplyPlan planApply(const DialogView& v);
// "the player picked HD1=.. (was ..)[, free the space]"
std::string pickedLine(const DialogView& v, const ApplyPlan& plan);
