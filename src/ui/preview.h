// The preview's made-up state from the KVLAUNCHER_PREVIEW_* variables, so that artwork and
// texts can be judged without an update. Window thread, at start.
#pragma once
#include <optional>
#include <string>

#include "formats/window_layout.h"

struct LauncherWindow;
struct ResourcesInfo;

// Absent or empty variables change nothing; each value is read only within its length.
void applyPreviewOverrides(LauncherWindow& w);

// The parts that read only the values (tested alone). res: the _RES value, voice: the
// _VOICE value; fills the report and the ticks. False when res is too short to be used.
bool previewResources(const std::wstring& res, const std::wstring& voice, ResourcesInfo& info, int ticks[5],
                      bool* dialogOpen, bool* voiceTab);
// None when the value names no state.
std::optional<ControlState> previewArtState(const std::wstring& value);
