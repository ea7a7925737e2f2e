// The download's own controls in the launcher window: Pause and Resume at the version's
// end while a download runs, the speed-limit button with its menu ([Server] MaxKBps), and
// the question a close during a download asks. The engine's side of the pause is
// update/transfer/transfer_pause.h. Window thread only.
#pragma once
#include <string>

#include "ui/window_state.h"

// A run moves bytes of a download (or holds them paused): Pause shows, a close asks.
bool downloadUnderWay(const LauncherWindow& w);
bool downloadPaused(const LauncherWindow& w);
void togglePause(LauncherWindow& w);
// Every new run and every run's end: no pause carries over.
void endPause(LauncherWindow& w);
// After a resume the speed and time left count afresh from a moment later: what the
// connections held through the pause arrives at once and is no speed of the link.
void restartSpeed(ProgressView& view);

// The status words and the figures of the line above the bar; while paused they say so and
// the speed and time left are left out (they start afresh at the resume).
std::wstring lineStatus(const LauncherWindow& w);
std::wstring lineFigures(const LauncherWindow& w);

// Pause and the speed-limit button, with the window's other controls.
void paintDownloadControls(LauncherWindow& w);
// The limits offered; the choice is written as MaxKBps and applies to the download under
// way at once (the pre-download of an upcoming release takes it from its next start).
void showSpeedLimitMenu(LauncherWindow& w);

// The player closes the window (the close button, Alt+F4): during a download asks whether
// to quit now and continue next time, or keep downloading. True: close.
bool confirmClose(LauncherWindow& w);
