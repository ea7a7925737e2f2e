/*
 * Derives everything the dialog shows and does from one DialogView, without changing it except in
 * seedTicks. Readiness comes first: infoReady and voiceReady decide whether the report or the
 * saved choices tell what is installed. Comparing that with the ticks gives the changes, and from
 * these come the byte sums, the message and canApply. planApply then turns an allowed change into
 * steps for the caller to carry out.
 */
#include "formats/resources_dialog_model.h"

#include <cstdio>

namespace {

bool isHd(int card) { return card >= 0 && card < 3; }
bool isVoice(int card) { return card >= 3 && card < kDialogCards; }

// Disabled cards are never pending, so a tick on a voice pack that is not available adds nothing
// to the download.
bool pendingAdd(const DialogView& v, int card) {
  return cardEnabled(v, card) && cardTicked(v, card) && !cardInstalled(v, card);
}

bool pendingRemove(const DialogView& v, int card) {
  return cardEnabled(v, card) && !cardTicked(v, card) && cardInstalled(v, card);
}

DialogLine line(const wchar_t* key, LineColour colour, std::wstring first = {}, std::wstring second = {}) {
  DialogLine l;
  l.key = key;
  l.colour = colour;
  l.first = std::move(first);
  l.second = std::move(second);
  return l;
}

}  // namespace

bool infoReady(const DialogView& v) { return v.received && v.info.hdValid; }
bool voiceReady(const DialogView& v) { return infoReady(v) && v.info.voiceValid; }

// A voice card is hidden only once a valid report says the pack is not available; until then it
// shows but stays disabled.
bool cardShown(const DialogView& v, int card) {
  if (isHd(card)) return true;
  if (!isVoice(card)) return false;
  return !(voiceReady(v) && v.info.voiceAvailable[card - 3] == 0);
}

bool cardEnabled(const DialogView& v, int card) {
  if (isHd(card)) return infoReady(v);
  return isVoice(card) && voiceReady(v) && v.info.voiceAvailable[card - 3] != 0;
}

// Until the report is ready the saved choice stands in for it. Only 1 counts as installed, so an
// unset choice of -1 reads as not installed.
bool cardInstalled(const DialogView& v, int card) {
  if (isHd(card)) return (infoReady(v) ? v.info.hdInstalled[card] : v.hdChoice[card]) == 1;
  if (!isVoice(card)) return false;
  const int k = card - 3;
  return (voiceReady(v) ? v.info.voiceInstalled[k] : v.voiceChoice[k]) == 1;
}

bool cardTicked(const DialogView& v, int card) { return card >= 0 && card < kDialogCards && v.ticks[card] != 0; }

bool cardRemovable(const DialogView& v, int card) {
  return cardEnabled(v, card) && cardTicked(v, card) && cardInstalled(v, card);
}

// Works before a report too, against the saved choices; canApply is what demands a ready report
// before such a change may run.
bool hdChanged(const DialogView& v) {
  for (int i = 0; i < 3; ++i)
    if (cardInstalled(v, i) != cardTicked(v, i)) return true;
  return false;
}

bool voiceChanged(const DialogView& v) {
  if (!voiceReady(v)) return false;
  for (int c = 3; c < kDialogCards; ++c)
    if (cardEnabled(v, c) && cardInstalled(v, c) != cardTicked(v, c)) return true;
  return false;
}

bool resourcesChanged(const DialogView& v) { return hdChanged(v) || voiceChanged(v); }

bool voiceRemoved(const DialogView& v) {
  for (int c = 3; c < kDialogCards; ++c)
    if (pendingRemove(v, c)) return true;
  return false;
}

// Sums the sizes of cards ticked but not installed. The HD cards are not tested for being enabled,
// so the sum is meaningful only with a ready report.
uint64_t downloadBytes(const DialogView& v) {
  uint64_t sum = 0;
  for (int i = 0; i < 3; ++i)
    if (cardTicked(v, i) && !cardInstalled(v, i)) sum += v.info.hdSize[i];
  for (int c = 3; c < kDialogCards; ++c)
    if (pendingAdd(v, c)) sum += v.info.voiceSize[c - 3];
  return sum;
}

// The margin applies only when something is downloaded, so a pure removal needs no free space and
// still works on a full disk. A download of 100 MiB needs 356 MiB.
uint64_t requiredBytes(const DialogView& v) {
  const uint64_t download = downloadBytes(v);
  return download == 0 ? 0 : download + kSpaceMargin;
}

uint64_t freedBytes(const DialogView& v) {
  if (!infoReady(v)) return 0;
  uint64_t sum = 0;
  // An HD pack counts only for what it takes beyond hdReplacedSize: 3 GiB against 1 GiB frees 2
  // GiB. The size comparison also keeps the unsigned subtraction from wrapping.
  for (int i = 0; i < 3; ++i)
    if (!cardTicked(v, i) && v.info.hdInstalled[i] == 1 && v.info.hdSize[i] > v.info.hdReplacedSize[i])
      sum += v.info.hdSize[i] - v.info.hdReplacedSize[i];
  for (int c = 3; c < kDialogCards; ++c)
    if (pendingRemove(v, c)) sum += v.info.voiceSize[c - 3];
  return sum;
}

// A change of packs needs a ready report, an idle worker and enough space, plus the graphics INI
// if the DX11 box changed as well. A DX11 change alone needs only the INI, and may run while the
// worker does.
bool canApply(const DialogView& v) {
  if (!v.open) return false;
  if (resourcesChanged(v))
    return infoReady(v) && !v.workerRunning && v.freeBytes >= requiredBytes(v) &&
           (!v.dx11Changed || v.graphicsIniExists);
  return v.dx11Changed && v.graphicsIniExists;
}

std::wstring formatSize(uint64_t bytes) {
  wchar_t text[32];
  if (bytes > 0 && bytes < 107374182ull) {
    // The limit is 0.1 GiB in bytes, rounded down. 52428800 gives "50M", and 500000 is raised to
    // "1M" instead of showing "0M".
    double mib = static_cast<double>(bytes) / 1048576.0;
    if (mib < 1.0) mib = 1.0;
    swprintf(text, 32, L"%.0fM", mib);
  } else {
    swprintf(text, 32, L"%.1fG", static_cast<double>(bytes) / 1073741824.0);
  }
  return text;
}

// The first case that fits wins, so the order matters: missing facts, then obstacles to applying,
// then what Apply would do, then idle hints. Changes on both tabs count, whichever tab is open.
DialogLine messageLine(const DialogView& v) {
  const bool ready = infoReady(v), changed = resourcesChanged(v);
  if (v.testFolder && !ready) return line(L"测试目录：资源不在此处管理", LineColour::Grey);
  if (!v.received)
    return line(v.preview ? L"预览模式：不检查更新" : L"正在检查更新，请稍候…", LineColour::Grey);
  if (!v.info.hdValid)
    return line(v.voiceTab ? L"这个客户端现在不能选择语音包" : L"这个客户端现在不能选择高清资源", LineColour::Pink);
  if (v.voiceTab && !v.info.voiceValid) return line(L"这个客户端现在不能选择语音包", LineColour::Pink);
  const uint64_t download = downloadBytes(v), freed = freedBytes(v), required = requiredBytes(v);
  if (changed) {
    if (v.workerRunning) return line(L"正在更新，更新完成才能应用", LineColour::Pink);
    // With nothing to download the requirement is 0 and this cannot hold. The test also keeps the
    // subtraction below from wrapping.
    if (v.freeBytes < required)
      return line(L"磁盘空间不够：还差 %s", LineColour::Pink, formatSize(required - v.freeBytes));
    if (voiceRemoved(v) && download > 0)
      return line(L"将下载 %s，删除后释放约 %s", LineColour::Pink, formatSize(download), formatSize(freed));
    if (voiceRemoved(v)) return line(L"点「应用」删除，释放约 %s", LineColour::Pink, formatSize(freed));
    // Voice removals have returned above, so the freed bytes here come from HD packs alone, as the
    // text says.
    if (download > 0 && freed > 0)
      return line(L"将下载 %s，删掉的高清释放约 %s", LineColour::Pink, formatSize(download), formatSize(freed));
    if (download > 0) return line(L"点「应用」开始下载 %s，下完就能用", LineColour::Pink, formatSize(download));
    return line(L"点「应用」换回标准版，释放约 %s", LineColour::Pink, formatSize(freed));
  }
  if (v.workerRunning) return line(L"正在更新…", LineColour::Grey);
  if (!v.voiceTab && v.gpuTierZero) return line(L"你的显卡建议使用标准版", LineColour::Pink);
  return {};
}

const char* infoWord(const DialogView& v) {
  if (infoReady(v)) return "ready";
  return v.received ? "unavailable" : "not yet";
}

// Both counts start at 1 for the base card, which has no index. Three HD cards with one installed
// give 2 of 4.
void installedCount(const DialogView& v, int* installed, int* shown) {
  *installed = *shown = 1;
  const int first = v.voiceTab ? 3 : 0, last = v.voiceTab ? kDialogCards : 3;
  for (int c = first; c < last; ++c) {
    if (!cardShown(v, c)) continue;
    ++*shown;
    if (cardInstalled(v, c)) ++*installed;
  }
}

// May be called again after the facts change: only untouched ticks move.
void seedTicks(DialogView& v, const bool touched[kDialogCards]) {
  for (int c = 0; c < kDialogCards; ++c)
    if (!touched[c]) v.ticks[c] = cardInstalled(v, c) ? 1 : 0;
}

ApplyPlan planApply(const DialogView& v) {
  ApplyPlan plan;
  if (!canApply(v) || v.preview) return plan;
  plan.run = true;
  plan.saveDx11 = v.dx11Changed;
  plan.resources = resourcesChanged(v);
  // A DX11 change alone ends here, with the pack fields left at their defaults.
  if (!plan.resources) return plan;
  for (int i = 0; i < 3; ++i) {
    if (cardInstalled(v, i) && !cardTicked(v, i)) plan.freeSpace = true;
    plan.previous[i] = cardInstalled(v, i) ? 1 : 0;
  }
  plan.saveHd = hdChanged(v);
  // Packs that are disabled or unchanged keep -1, so the caller leaves them alone.
  for (int c = 3; c < kDialogCards; ++c)
    if (cardEnabled(v, c) && cardInstalled(v, c) != cardTicked(v, c)) plan.voice[c - 3] = cardTicked(v, c) ? 1 : 0;
  return plan;
}

// The former state comes from the plan, and planApply fills it only when the packs changed;
// otherwise it prints as zeros.
std::string pickedLine(const DialogView& v, const ApplyPlan& plan) {
  char text[160];
  snprintf(text, sizeof text, "the player picked HD1=%d HD2=%d HD3=%d (was %d %d %d)%s", cardTicked(v, 0) ? 1 : 0,
           cardTicked(v, 1) ? 1 : 0, cardTicked(v, 2) ? 1 : 0, plan.previous[0], plan.previous[1], plan.previous[2],
           plan.freeSpace ? ", free the space" : "");
  return text;
}
