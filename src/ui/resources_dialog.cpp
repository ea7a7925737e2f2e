#include "ui/resources_dialog.h"

#include "base/files.h"
#include "base/graphics_ini_lock.h"
#include "base/log.h"
#include "base/process.h"
#include "base/settings.h"
#include "launch/dx11_option.h"
#include "packs/packing.h"
#include "ui/input.h"
#include "ui/ui_text.h"

namespace {

constexpr RECT kCross = {910, 162, 942, 194};
constexpr RECT kCancel = {682, 524, 797, 564};
constexpr RECT kApply = {817, 524, 932, 564};
constexpr RECT kDx11Box = {682, 586, 932, 626};
constexpr RECT kPanel = {196, 150, 956, 640};

bool inside(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

uint64_t freeDiskBytes() {
  ULARGE_INTEGER available = {};
  if (!GetDiskFreeSpaceExW(baseDir.c_str(), &available, nullptr, nullptr)) return 0;
  return available.QuadPart;
}

void setDialogRegion(LauncherWindow& w, bool open) {
  HRGN region = buildWindowRegion(w.skin[0]);
  if (!region) return;  // a rectangular window needs no shape
  if (open) {
    HRGN panel = CreateRoundRectRgn(196, 150, 957, 641, 24, 24);
    CombineRgn(region, region, panel, RGN_OR);
    DeleteObject(panel);
  }
  if (w.window) SetWindowRgn(w.window, region, TRUE);
  else DeleteObject(region);
}

void refreshDx11(LauncherWindow& w) {
  w.testFolder = w.settings.localTest || isWorkCopy();
  w.dx11 = refreshDx11Option(w.testFolder);
  w.dx11Note = Dx11Note::None;
}

void copyTicks(LauncherWindow& w, const DialogView& v) {
  for (int c = 0; c < kDialogCards; ++c) w.dialogTicks[c] = v.ticks[c];
}

void selectTab(LauncherWindow& w, int tab) {
  if (tab != 0 && tab != 1) return;
  w.dialogVoiceTab = tab == 1;
  w.hotItem = WindowItem::DialogTab;
  w.hotIndex = tab;
  invalidate(w);
}

void toggleCard(LauncherWindow& w, int card, bool removeOnly) {
  const DialogView v = dialogView(w);
  if (!cardEnabled(v, card)) return;
  w.dialogTicks[card] = removeOnly ? 0 : !w.dialogTicks[card];
  w.dialogTouched[card] = true;
  invalidate(w);
}

void toggleDx11(LauncherWindow& w) {
  if (!w.dialogOpen || w.dialogVoiceTab || w.dx11.locked) return;
  w.dx11Note = Dx11Note::None;
  w.dx11.tick = !w.dx11.tick;
  invalidate(w);
}

void activate(LauncherWindow& w, WindowItem item, int index) {
  switch (item) {
    case WindowItem::DialogTab: selectTab(w, index); break;
    case WindowItem::DialogCard: toggleCard(w, index, false); break;
    case WindowItem::DialogCardRemove: toggleCard(w, index, true); break;
    case WindowItem::Dx11Box: toggleDx11(w); break;
    case WindowItem::DialogApply: applyResourcesDialog(w); break;
    default: break;
  }
}

// Step 2 of Apply: false when the box could not be saved (the dialog shows why).
bool applyDx11(LauncherWindow& w) {
  if (!saveDx11Choice(w.dx11.tick, w.dx11.retry12)) {
    w.dx11Note = Dx11Note::SaveFailed;
    invalidate(w);
    return false;
  }
  w.dx11.saved = w.dx11.tick;
  w.dx11.byGame = false;
  w.dx11.probe = false;
  w.dx11Note = Dx11Note::Saved;
  return true;
}

}  // namespace

DialogView dialogView(const LauncherWindow& w) {
  DialogView v;
  v.info = w.shownProgress.resources;
  v.received = w.shownProgress.resourcesReceived;
  for (int i = 0; i < 3; ++i) v.hdChoice[i] = w.settings.hdChoice[i];
  for (int k = 0; k < 2; ++k) v.voiceChoice[k] = w.settings.voiceChoice[k];
  for (int c = 0; c < kDialogCards; ++c) v.ticks[c] = w.dialogTicks[c];
  v.voiceTab = w.dialogVoiceTab;
  v.open = w.dialogOpen;
  v.workerRunning = w.workerThread != nullptr;
  v.preview = previewMode;
  v.testFolder = w.testFolder;
  v.freeBytes = freeDiskBytes();
  const std::wstring graphics = graphicsIniPath();
  v.graphicsIniExists = isPlainFile(graphics);
  v.gpuTierZero = v.graphicsIniExists && GetPrivateProfileIntW(L"Graphics", L"GpuTier", -1, graphics.c_str()) == 0;
  v.dx11Changed = dx11Changed(w.dx11);
  return v;
}

void openResourcesDialog(LauncherWindow& w) {
  closeResolutionList(w);
  DialogView v = dialogView(w);
  const bool untouched[kDialogCards] = {false, false, false, false, false};
  seedTicks(v, untouched);
  copyTicks(w, v);
  for (bool& t : w.dialogTouched) t = false;
  w.dialogVoiceTab = false;
  w.dialogOpen = true;
  refreshDx11(w);
  setDialogRegion(w, true);
  w.focusItem = w.hotItem = WindowItem::None;
  w.focusIndex = w.hotIndex = -1;
  logPrintf("p906: game resources window opened (HD1=%d HD2=%d HD3=%d, info %s)", cardInstalled(v, 0) ? 1 : 0,
            cardInstalled(v, 1) ? 1 : 0, cardInstalled(v, 2) ? 1 : 0, infoWord(v));
  invalidate(w);
}

void closeResourcesDialog(LauncherWindow& w) {
  w.dialogOpen = false;
  setDialogRegion(w, false);
  w.focusItem = WindowItem::GameResources;
  w.focusIndex = -1;
  w.hotItem = WindowItem::None;
  w.hotIndex = -1;
  invalidate(w);
}

void prepareResourcesDialog(LauncherWindow& w) {
  for (bool& t : w.dialogTouched) t = true;  // the preview's ticks are as it gave them
  refreshDx11(w);
  setDialogRegion(w, true);
}

void resourcesReportArrived(LauncherWindow& w) {
  if (!w.dialogOpen) return;
  DialogView v = dialogView(w);
  seedTicks(v, w.dialogTouched);
  copyTicks(w, v);
}

void applyResourcesDialog(LauncherWindow& w) {
  const DialogView v = dialogView(w);
  const ApplyPlan plan = planApply(v);
  if (!plan.run) return;
  if (plan.saveDx11 && !applyDx11(w)) return;
  if (!plan.resources) {
    invalidate(w);  // the DX11 box alone: the dialog stays open with its note
    return;
  }
  bool ok = true;
  if (plan.saveHd) {
    const int ticks[3] = {w.dialogTicks[0] ? 1 : 0, w.dialogTicks[1] ? 1 : 0, w.dialogTicks[2] ? 1 : 0};
    ok = saveHdChoice(ticks);
  }
  for (unsigned k = 0; k < 2; ++k) {
    if (plan.voice[k] < 0) continue;
    logPrintf("p1084: the player %s voice pack %u", plan.voice[k] ? "adds" : "removes", k);
    ok = saveVoiceChoice(k, plan.voice[k] == 1) && ok;
  }
  if (!ok) {
    logPrintf("p906: cannot write [Res] to KVLauncher.ini");
    MessageBoxW(w.window, uiText(L"无法保存设置，请检查安装目录是否可以写入。"), uiText(L"OrvaneFerrow"),
                MB_OK | MB_ICONWARNING);
    return;
  }
  logPrintf("p906: %s", pickedLine(v, plan).c_str());
  for (int i = 0; i < 3; ++i) w.settings.hdChoice[i] = w.dialogTicks[i] ? 1 : 0;
  for (int k = 0; k < 2; ++k)
    if (plan.voice[k] >= 0) w.settings.voiceChoice[k] = plan.voice[k];
  // A changed HD choice leaves old forms in the packs either way (dropped HD, or the
  // standard files an added HD pack replaces): the run rewrites them at once.
  w.settings.resourceChoiceChanged = plan.freeSpace || plan.saveHd;
  closeResourcesDialog(w);
  restartUpdate(w);
}

RECT dialogTabRect(int tab) {
  const int top = (englishUi() ? 288 : 256) + 44 * tab;
  return {212, top, 378, top + 36};
}

RECT dialogCardRect(int cell) {
  const int left = 410 + 269 * (cell % 2), top = 236 + 116 * (cell / 2);
  return {left, top, left + 253, top + 100};
}

int dialogCardCell(const DialogView& v, int card) {
  if (!v.voiceTab) return card >= 0 && card < 3 ? card + 1 : -1;
  if (card < 3 || card >= kDialogCards || !cardShown(v, card)) return -1;
  return card == 4 && cardShown(v, 3) ? 2 : 1;
}

ItemHit dialogHitTest(LauncherWindow& w, int x, int y) {
  if (inside(kCross, x, y)) return {WindowItem::DialogClose, -1};
  if (inside(kCancel, x, y)) return {WindowItem::DialogCancel, -1};
  if (inside(kApply, x, y)) return {WindowItem::DialogApply, -1};
  if (!w.dialogVoiceTab && inside(kDx11Box, x, y)) return {WindowItem::Dx11Box, -1};
  for (int tab = 0; tab < 2; ++tab)
    if (inside(dialogTabRect(tab), x, y)) return {WindowItem::DialogTab, tab};
  const DialogView v = dialogView(w);
  for (int card = 0; card < kDialogCards; ++card) {
    const int cell = dialogCardCell(v, card);
    if (cell < 0) continue;
    const RECT r = dialogCardRect(cell);
    const RECT bin = {r.left + 215, r.top + 64, r.left + 245, r.top + 94};
    if (cardRemovable(v, card) && inside(bin, x, y)) return {WindowItem::DialogCardRemove, card};
    if (inside(r, x, y)) return {WindowItem::DialogCard, card};
  }
  return inside(kPanel, x, y) ? ItemHit{WindowItem::DialogBody, -1} : ItemHit{};
}

std::vector<ItemHit> dialogFocusOrder(LauncherWindow& w) {
  std::vector<ItemHit> order = {{WindowItem::DialogTab, 0}, {WindowItem::DialogTab, 1}};
  const DialogView v = dialogView(w);
  for (int card = w.dialogVoiceTab ? 3 : 0; card < (w.dialogVoiceTab ? kDialogCards : 3); ++card)
    if (cardEnabled(v, card)) order.push_back({WindowItem::DialogCard, card});
  order.push_back({WindowItem::DialogCancel, -1});
  if (canApply(v)) order.push_back({WindowItem::DialogApply, -1});
  if (dialogItemActive(w, WindowItem::Dx11Box)) order.push_back({WindowItem::Dx11Box, -1});
  order.push_back({WindowItem::DialogClose, -1});
  return order;
}

bool dialogItemActive(LauncherWindow& w, WindowItem item) {
  if (item == WindowItem::Dx11Box) return w.dialogOpen && !w.dialogVoiceTab && !w.dx11.locked;
  if (item == WindowItem::DialogApply) return canApply(dialogView(w));
  return false;
}

void installResourcesDialog(LauncherWindow& w) {
  w.dialog.open = openResourcesDialog;
  w.dialog.close = closeResourcesDialog;
  w.dialog.apply = applyResourcesDialog;
  w.dialog.hitTest = dialogHitTest;
  w.dialog.focusOrder = dialogFocusOrder;
  w.dialog.isActive = dialogItemActive;
  w.dialog.activate = activate;
  w.dialog.paint = paintResourcesDialog;
}
