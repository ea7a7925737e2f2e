/*
 * Joins the dialog's state in w.dialog with the model that decides what is enabled, shown and to
 * be applied. dialogView takes a snapshot of the window, the model's functions work on it, and the
 * handlers write results back to the window. Clicks and keys arrive through activateDialogItem,
 * with hits and focus order worked out from the same snapshot. Apply goes from plan to saved
 * files, then to the settings in memory, and ends by closing the dialog and restarting the update.
 */
#include "ui/resources_dialog.h"

#include "base/files.h"
#include "base/graphics_ini_lock.h"
#include "base/log.h"
#include "base/process.h"
#include "base/settings.h"
#include "launch/dx11_option.h"
#include "packs/packing.h"
#include "ui/resolution_list.h"
#include "ui/ui_text.h"

namespace {

// Gives the space available to the calling user, which a quota can make smaller than the disk's
// free space. A failed query gives 0, the same as a full disk.
uint64_t freeDiskBytes() {
  ULARGE_INTEGER available = {};
  if (!GetDiskFreeSpaceExW(baseDir.c_str(), &available, nullptr, nullptr)) return 0;
  return available.QuadPart;
}

void refreshDx11(LauncherWindow& w) {
  w.dialog.testFolder = w.settings.localTest || isWorkCopy();
  w.dialog.dx11 = refreshDx11Option(w.dialog.testFolder);
  w.dialog.dx11Note = Dx11Note::None;
}

// seedTicks changes only the view, a copy, so its result has to be brought back to the window.
void copyTicks(LauncherWindow& w, const DialogView& v) {
  for (int c = 0; c < kDialogCards; ++c) w.dialog.ticks[c] = v.ticks[c];
}

// The hot item moves to the chosen tab too, so what was hot on the old tab does not stay so.
void selectTab(LauncherWindow& w, int tab) {
  if (tab != 0 && tab != 1) return;
  w.dialog.voiceTab = tab == 1;
  w.hotItem = WindowItem::DialogTab;
  w.hotIndex = tab;
  invalidate(w);
}

// The model's cardEnabled has the last word, whatever was clicked. removeOnly clears the tick
// however often it is used, while a plain click flips it. Marking the card touched keeps later
// reports from overriding the player's choice.
void toggleCard(LauncherWindow& w, int card, bool removeOnly) {
  const DialogView v = dialogView(w);
  if (!cardEnabled(v, card)) return;
  w.dialog.ticks[card] = removeOnly ? 0 : !w.dialog.ticks[card];
  w.dialog.touched[card] = true;
  invalidate(w);
}

void toggleDx11(LauncherWindow& w) {
  if (!w.dialog.open || w.dialog.voiceTab || w.dialog.dx11.locked) return;
  w.dialog.dx11Note = Dx11Note::None;
  w.dialog.dx11.tick = !w.dialog.dx11.tick;
  invalidate(w);
}

// Step 2 of Apply: false when the box could not be saved (the dialog shows why).
bool applyDx11(LauncherWindow& w) {
  // The saved state moves up to the tick only after the write succeeded; on failure the tick stays
  // as the player set it and the note tells of the error.
  if (!saveDx11Choice(w.dialog.dx11.tick, w.dialog.dx11.retry12)) {
    w.dialog.dx11Note = Dx11Note::SaveFailed;
    invalidate(w);
    return false;
  }
  w.dialog.dx11.saved = w.dialog.dx11.tick;
  w.dialog.dx11.byGame = false;
  w.dialog.dx11.probe = false;
  w.dialog.dx11Note = Dx11Note::Saved;
  return true;
}

}  // namespace

// Each call queries the disk and reads the graphics file again, so the view is current but not
// free to make. It is a copy: later changes to w do not show in it, and changes to it do not reach
// w.
DialogView dialogView(const LauncherWindow& w) {
  DialogView v;
  v.info = w.shownProgress.resources;
  v.received = w.shownProgress.resourcesReceived;
  for (int i = 0; i < 3; ++i) v.hdChoice[i] = w.settings.hdChoice[i];
  for (int k = 0; k < 2; ++k) v.voiceChoice[k] = w.settings.voiceChoice[k];
  for (int c = 0; c < kDialogCards; ++c) v.ticks[c] = w.dialog.ticks[c];
  v.voiceTab = w.dialog.voiceTab;
  v.open = w.dialog.open;
  v.workerRunning = w.workerThread.valid();
  v.preview = previewMode;
  v.testFolder = w.dialog.testFolder;
  v.freeBytes = freeDiskBytes();
  const std::wstring graphics = graphicsIniPath();
  v.graphicsIniExists = isPlainFile(graphics);
  // The default of -1 keeps a missing GpuTier apart from one set to 0; only an existing file with
  // the value 0 counts.
  v.gpuTierZero = v.graphicsIniExists && GetPrivateProfileIntW(L"Graphics", L"GpuTier", -1, graphics.c_str()) == 0;
  v.dx11Changed = dx11Changed(w.dialog.dx11);
  return v;
}

void openResourcesDialog(LauncherWindow& w) {
  closeResolutionList(w);
  DialogView v = dialogView(w);
  // With no card marked as touched, all five ticks are seeded afresh, and choices left from an
  // earlier opening are dropped.
  const bool untouched[kDialogCards] = {false, false, false, false, false};
  seedTicks(v, untouched);
  copyTicks(w, v);
  for (bool& t : w.dialog.touched) t = false;
  w.dialog.voiceTab = false;
  w.dialog.open = true;
  refreshDx11(w);
  applyWindowRegion(w);
  // Focus and hover start empty, so no item of the main window behind stays marked.
  w.focusItem = w.hotItem = WindowItem::None;
  w.focusIndex = w.hotIndex = -1;
  logPrintf("p906: game resources window opened (HD1=%d HD2=%d HD3=%d, info %s)", cardInstalled(v, 0) ? 1 : 0,
            cardInstalled(v, 1) ? 1 : 0, cardInstalled(v, 2) ? 1 : 0, infoWord(v));
  invalidate(w);
}

// Focus returns to the GameResources item. Ticks are not reset here, as the next opening seeds
// them again.
void closeResourcesDialog(LauncherWindow& w) {
  w.dialog.open = false;
  applyWindowRegion(w);
  w.focusItem = WindowItem::GameResources;
  w.focusIndex = -1;
  w.hotItem = WindowItem::None;
  w.hotIndex = -1;
  invalidate(w);
}

void prepareResourcesDialog(LauncherWindow& w) {
  for (bool& t : w.dialog.touched) t = true;  // the preview's ticks are as it gave them
  refreshDx11(w);
}

void resourcesReportArrived(LauncherWindow& w) {
  // A closed dialog needs nothing: opening it seeds the ticks from the latest report.
  if (!w.dialog.open) return;
  DialogView v = dialogView(w);
  seedTicks(v, w.dialog.touched);
  copyTicks(w, v);
}

// The DX11 box is saved first, and if that fails nothing else is written. If it is the only
// change, no update run is started. Pack choices are written next, and the run restarts only when
// all of those writes succeeded.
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
    const int ticks[3] = {w.dialog.ticks[0] ? 1 : 0, w.dialog.ticks[1] ? 1 : 0, w.dialog.ticks[2] ? 1 : 0};
    ok = saveHdChoice(ticks);
  }
  for (unsigned k = 0; k < 2; ++k) {
    // A negative entry means no change to this voice pack, 0 removes it and 1 adds it.
    if (plan.voice[k] < 0) continue;
    logPrintf("p1084: the player %s voice pack %u", plan.voice[k] ? "adds" : "removes", k);
    // The save stands before "&& ok" so that it is still tried after an earlier one failed; the
    // other way round, short-circuiting would skip it.
    ok = saveVoiceChoice(k, plan.voice[k] == 1) && ok;
  }
  if (!ok) {
    logPrintf("p906: cannot write [Res] to KVLauncher.ini");
    MessageBoxW(w.window, uiText(L"无法保存设置，请检查安装目录是否可以写入。"), uiText(L"OrvaneFerrow"),
                MB_OK | MB_ICONWARNING);
    // Returning here leaves the dialog open with its ticks, so the player can try again.
    return;
  }
  logPrintf("p906: %s", pickedLine(v, plan).c_str());
  // The settings in memory change only after the writes succeeded, because dialogView takes the
  // player's earlier choices from them.
  for (int i = 0; i < 3; ++i) w.settings.hdChoice[i] = w.dialog.ticks[i] ? 1 : 0;
  for (int k = 0; k < 2; ++k)
    if (plan.voice[k] >= 0) w.settings.voiceChoice[k] = plan.voice[k];
  // A changed HD choice leaves old forms in the packs either way (dropped HD, or the
  // standard files an added HD pack replaces): the run rewrites them at once.
  w.settings.resourceChoiceChanged = plan.freeSpace || plan.saveHd;
  closeResourcesDialog(w);
  restartUpdate(w);
}

// HD cards 0 to 2 take cells 1 to 3. On the voice tab, cards 3 and 4 take cells 1 and 2, but card
// 4 moves up to cell 1 when card 3 is not shown. Painting and hit testing need the same cells.
int dialogCardCell(const DialogView& v, int card) {
  if (!v.voiceTab) return card >= 0 && card < 3 ? card + 1 : -1;
  if (card < 3 || card >= kDialogCards || !cardShown(v, card)) return -1;
  return card == 4 && cardShown(v, 3) ? 2 : 1;
}

// The first match wins, so smaller items are tested before what lies around them: the bin before
// its card, and the dialog's body last. The index returned for a card is the card's number, not
// its cell.
ItemHit dialogHitTest(LauncherWindow& w, int x, int y) {
  using namespace layout;
  if (kDialogClose.contains(x, y)) return {WindowItem::DialogClose, -1};
  if (kDialogCancel.contains(x, y)) return {WindowItem::DialogCancel, -1};
  if (kDialogApply.contains(x, y)) return {WindowItem::DialogApply, -1};
  // A locked box is still hit here; toggleDx11 is what ignores the click.
  if (!w.dialog.voiceTab && kDx11Box.contains(x, y)) return {WindowItem::Dx11Box, -1};
  for (int tab = 0; tab < 2; ++tab)
    if (dialogTabBox(tab, englishUi()).contains(x, y)) return {WindowItem::DialogTab, tab};
  const DialogView v = dialogView(w);
  for (int card = 0; card < kDialogCards; ++card) {
    const int cell = dialogCardCell(v, card);
    if (cell < 0) continue;
    const Box r = dialogCardBox(cell);
    if (cardRemovable(v, card) && dialogBinBox(r).contains(x, y)) return {WindowItem::DialogCardRemove, card};
    if (r.contains(x, y)) return {WindowItem::DialogCard, card};
  }
  return kDialog.contains(x, y) ? ItemHit{WindowItem::DialogBody, -1} : ItemHit{};
}

// Only cards of the tab shown that are enabled get a stop, 3 and 4 on the voice tab or 0 to 2 on
// the HD tab. Apply and the DX11 box join only while they react, so the order has to be asked for
// again after a change.
std::vector<ItemHit> dialogFocusOrder(LauncherWindow& w) {
  std::vector<ItemHit> order = {{WindowItem::DialogTab, 0}, {WindowItem::DialogTab, 1}};
  const DialogView v = dialogView(w);
  for (int card = w.dialog.voiceTab ? 3 : 0; card < (w.dialog.voiceTab ? kDialogCards : 3); ++card)
    if (cardEnabled(v, card)) order.push_back({WindowItem::DialogCard, card});
  order.push_back({WindowItem::DialogCancel, -1});
  if (canApply(v)) order.push_back({WindowItem::DialogApply, -1});
  if (dialogItemActive(w, WindowItem::Dx11Box)) order.push_back({WindowItem::Dx11Box, -1});
  order.push_back({WindowItem::DialogClose, -1});
  return order;
}

// Items other than these two give false, which says nothing about whether they can be clicked.
bool dialogItemActive(LauncherWindow& w, WindowItem item) {
  if (item == WindowItem::Dx11Box) return w.dialog.open && !w.dialog.voiceTab && !w.dialog.dx11.locked;
  if (item == WindowItem::DialogApply) return canApply(dialogView(w));
  return false;
}

void activateDialogItem(LauncherWindow& w, WindowItem item, int index) {
  switch (item) {
    case WindowItem::DialogTab: selectTab(w, index); break;
    case WindowItem::DialogCard: toggleCard(w, index, false); break;
    case WindowItem::DialogCardRemove: toggleCard(w, index, true); break;
    case WindowItem::Dx11Box: toggleDx11(w); break;
    case WindowItem::DialogApply: applyResourcesDialog(w); break;
    // DialogClose, DialogCancel and DialogBody end up here and do nothing.
    default: break;
  }
}
