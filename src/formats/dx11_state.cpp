/*
 * Decides the DX11 box from facts gathered beforehand and words the result for player and log.
 * decideDx11 builds a state whose tick and saved agree; a later difference between them is what
 * dx11Changed reports and dx11NoteFor reacts to. After a save, dx11SaveReadBack compares the
 * values read with the choice, and dx11SaveNote puts the outcome in a log line.
 */
#include "formats/dx11_state.h"

#include "base/text.h"

namespace {

bool is(const std::string& text, const char* word) { return asciiLower(text) == word; }

}  // namespace

bool dx11TryFailed(const Dx11Facts& f) {
  // An empty stage counts as no try at all, and a try whose process still runs is not judged yet.
  return f.tryApi == 12 && !f.stage.empty() && !is(f.stage, "ok") && !(f.tryPid != 0 && f.tryProcessRunning);
}

Dx11Decision decideDx11(const Dx11Facts& f) {
  Dx11Decision d;
  Dx11State& s = d.state;
  // An unknown system is not locked; it goes on to the INI facts below.
  if (f.osKnown && f.osMajor < 10) {
    s.locked = s.tick = s.saved = true;
    d.note = formatString("p955: DX11 box ticked and greyed (Windows major %lu: DX11 only)",
                          static_cast<unsigned long>(f.osMajor));
    return d;
  }
  const bool failed = dx11TryFailed(f);
  // After a failed DX12 try the record's fallback value counts instead of its normal one.
  const int settledApi = failed ? f.autoIfFailApi : f.autoApi;
  const bool retryAsked = f.gfxApiRetry12 == 1;
  int settled = 12;
  // With "win7" as the reason settled stays 12 whatever autoApi says, so the tick then depends on
  // GfxApi alone.
  if (!is(f.why, "win7")) {
    settled = settledApi == 11 ? 11 : 12;
    // A pending retry or a failed try keeps retry12 set, so unticking asks for DX12 again;
    // otherwise the reason decides, and "probe" leaves it off.
    if (settled == 11 && (retryAsked || failed)) s.retry12 = true;
    if (settled == 11 && !retryAsked && !failed) {
      s.probe = is(f.why, "probe");
      s.retry12 = is(f.why, "remembered") || is(f.why, "lastfail");
    }
  }
  // A retry already asked for keeps the game's own 11 from ticking the box; GfxApi=11 in the INI
  // still ticks it.
  const bool gameChose = settled == 11 && !retryAsked;
  if (f.gfxApi == 11 || gameChose) {
    s.saved = s.tick = true;
    s.byGame = f.gfxApi != 11 && gameChose;
  }
  const char* shown = !s.tick ? "not ticked" : s.byGame ? "ticked (the game's own choice)" : "ticked";
  d.note = formatString(
      "p955: DX11 box %s (GfxApi=%d GfxApiRetry12=%d; [Try] Api=%d Stage=%s pid %lu%s; [State] %s=%d Why=%s)",
      shown, f.gfxApi, retryAsked ? 1 : 0, f.tryApi, f.stage.c_str(), static_cast<unsigned long>(f.tryPid),
      failed ? " did not get through" : "", failed ? "AutoIfFail" : "Auto", settled, f.why.c_str());
  return d;
}

bool dx11Changed(const Dx11State& s) { return !s.locked && s.tick != s.saved; }

// The order of the tests is the priority: the lock first, then a failed save, then a change that
// has no graphics INI to go into. The saved note needs tick and saved to agree, so it goes away
// once the box is toggled again.
Dx11NoteText dx11NoteFor(const Dx11State& s, Dx11Note note, bool graphicsIniExists) {
  const bool changed = dx11Changed(s);
  if (s.locked) return {L"Win7 / Win8 只能用 DX11", 200, 190, 180};
  if (note == Dx11Note::SaveFailed) return {L"保存失败，请检查安装目录\n是否可以写入", 236, 90, 100};
  if (changed && !graphicsIniExists) return {L"正在更新，更新完成才能应用", 236, 120, 140};
  if (note == Dx11Note::Saved && !changed) return {L"已保存，下次进游戏生效", 120, 200, 140};
  if (s.tick && !s.byGame)
    return {L"能正常用 DX12 就别勾：\nDX11 人多时比 DX12 卡，\n也用不了 DLSS / XeSS", 240, 184, 96};
  if (s.tick && s.byGame && s.probe && !changed) return {L"这台电脑用不了 DX12，\n已自动改用 DX11", 200, 190, 180};
  if (s.tick && s.byGame && !s.probe && !changed)
    return {L"上次 DX12 没能正常启动，\n已自动改用 DX11；\n取消勾选可再试 DX12", 236, 120, 140};
  return {};
}

// A ticked save must read back 11 with no retry left. An unticked one must read back 0, and the
// retry key is checked for 1 only when it was asked for.
bool dx11SaveReadBack(bool ticked, bool retry12, int gfxApiRead, int retry12Read) {
  if (gfxApiRead != (ticked ? 11 : 0)) return false;
  if (ticked) return retry12Read == 0;
  return !retry12 || retry12Read == 1;
}

std::string dx11SaveNote(bool ticked, bool retry12, int gfxApiRead, bool saved) {
  const char* retry = ticked ? ", GfxApiRetry12 removed" : retry12 ? ", GfxApiRetry12=1 (the game tries DX12 once)" : "";
  return formatString("p955: the player %s DX11 mode: [Graphics] GfxApi=%d%s - %s", ticked ? "ticked" : "took off",
                      gfxApiRead, retry, saved ? "saved" : "NOT saved");
}
