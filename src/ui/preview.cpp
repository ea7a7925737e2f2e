/*
 * Turns a few environment variables into window state: a forced art state, a made-up resources
 * report and the dialog's ticks. applyPreviewOverrides reads the variables and passes their text
 * to previewArtState and previewResources, which write nowhere but to their arguments. The result
 * is built in the window's own shownProgress, and once complete it is copied to the shared channel
 * under the lock, so both hold the same report.
 */
#include "ui/preview.h"

#include <windows.h>

#include "base/process.h"
#include "ui/window_state.h"

namespace {

std::wstring variable(const wchar_t* name) {
  wchar_t buffer[256] = {};
  // On success the returned length leaves out the NUL; when the buffer is too small it is the size
  // needed. So 255 characters still fit, and a longer value counts as absent instead of being cut.
  const DWORD length = GetEnvironmentVariableW(name, buffer, 256);
  return length > 0 && length < 256 ? std::wstring(buffer, length) : std::wstring();
}

// Character n (1-based) of the value, or NUL past its end.
wchar_t at(const std::wstring& value, size_t n) { return n >= 1 && n <= value.size() ? value[n - 1] : L'\0'; }

// Rounds down to whole bytes: 0.945 gives 1014686023.
uint64_t gib(double value) { return static_cast<uint64_t>(value * 1073741824.0); }

}  // namespace

std::optional<ControlState> previewArtState(const std::wstring& value) {
  const std::wstring v = lowerCopy(value);
  if (v == L"normal") return ControlState::Normal;
  if (v == L"hover" || v == L"focus") return ControlState::Hot;
  if (v == L"pressed") return ControlState::Pressed;
  if (v == L"disabled") return ControlState::Disabled;
  return std::nullopt;
}

bool previewResources(const std::wstring& res, const std::wstring& voice, ResourcesInfo& info, int ticks[5],
                      bool* dialogOpen, bool* voiceTab) {
  // Nothing has been written yet, so a short res leaves the caller's state alone, and voice is
  // then ignored too.
  if (res.size() < 3) return false;
  const double sizes[3] = {4.558, 3.433, 0.945}, replaced[3] = {0.781, 0.533, 0.230};
  info.hdValid = true;
  info.standardTotal = 10565619548ull;
  info.allHdTotal = 18468359372ull;
  info.currentTotal = info.standardTotal;
  for (int i = 0; i < 3; ++i) {
    info.hdInstalled[i] = at(res, size_t(i) + 1) == L'1' ? 1 : 0;
    info.hdSize[i] = gib(sizes[i]);
    info.hdReplacedSize[i] = gib(replaced[i]);
    // An installed HD pack takes the place of standard files, so just the difference is added:
    // 4.558 - 0.781 = 3.777 GiB for the first.
    if (info.hdInstalled[i]) info.currentTotal += info.hdSize[i] - info.hdReplacedSize[i];
    ticks[i] = info.hdInstalled[i];
  }
  *dialogOpen = at(res, 4) == L',' && at(res, 5) == L'1';
  // In "101,1,010" packs 1 and 3 are installed, the dialog is open and the ticks become 0, 1, 0.
  // Without the last part the ticks stay equal to what is installed.
  if (*dialogOpen && at(res, 6) == L',' && at(res, 7) != L'\0')
    for (int i = 0; i < 3; ++i) ticks[i] = at(res, size_t(i) + 7) == L'1' ? 1 : 0;
  if (voice.size() < 2) return true;
  info.voiceValid = true;
  const uint64_t voiceSizes[2] = {36071014ull, 44878028ull};
  for (int i = 0; i < 2; ++i) {
    info.voiceInstalled[i] = at(voice, size_t(i) + 1) == L'1' ? 1 : 0;
    info.voiceAvailable[i] = 200;
    info.voiceSize[i] = voiceSizes[i];
    ticks[3 + i] = info.voiceInstalled[i];
  }
  // Same scheme with two digits: "10,1,01" has the first voice installed, shows the voice tab and
  // ticks just the second.
  if (at(voice, 3) != L',') return true;
  if (at(voice, 4) == L'1') *voiceTab = true;
  if (at(voice, 4) == L'\0') return true;
  if (at(voice, 5) == L',' && at(voice, 6) != L'\0')
    for (int i = 0; i < 2; ++i) ticks[3 + i] = at(voice, size_t(i) + 6) == L'1' ? 1 : 0;
  return true;
}

void applyPreviewOverrides(LauncherWindow& w) {
  bool disabled = at(variable(L"KVLAUNCHER_PREVIEW_DISABLED"), 1) == L'1';
  w.forcedArtState = previewArtState(variable(L"KVLAUNCHER_PREVIEW_ARTSTATE"));
  if (w.forcedArtState == ControlState::Disabled) disabled = true;
  UpdateProgress& shown = w.shownProgress;
  shown.statusCode = disabled ? UpdateStatus::Checking : UpdateStatus::Complete;
  w.startEnabled = !disabled;
  bool dialogOpen = false, voiceTab = false;
  if (previewResources(variable(L"KVLAUNCHER_PREVIEW_RES"), variable(L"KVLAUNCHER_PREVIEW_VOICE"), shown.resources,
                       w.dialog.ticks, &dialogOpen, &voiceTab)) {
    shown.resourcesReceived = true;
    // The saved choices follow what is installed, not the ticks, which may differ.
    for (int i = 0; i < 3; ++i) w.settings.hdChoice[i] = shown.resources.hdInstalled[i];
    w.dialog.open = dialogOpen;
    w.dialog.voiceTab = voiceTab;
  }
  Locked hold(w.shared->channel.lock);
  w.shared->channel.reported = shown;
}
