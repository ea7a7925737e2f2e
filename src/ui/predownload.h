// The pre-download in the window: after a run that ended well, the upcoming release is
// staged on a thread of its own (update/run/staging.h) while the window stays usable and Start
// works, paused while the game runs from this folder when [Launcher] PredownloadWhilePlaying
// is 0; its progress shows on the status line. Window thread, but for the worker itself.
#pragma once
#include <memory>
#include <string>

#include "ui/gui_sink.h"
#include "update/report/update_result.h"

struct LauncherWindow;

// Starts the pre-download for the release the run just installed (none in a preview).
void startPredownload(LauncherWindow& w, std::shared_ptr<const InstalledRelease> installed);
// Stops a pre-download under way and waits for its thread: before another update run.
void stopPredownload(LauncherWindow& w);
// At exit: stops it and waits at most waitMs; a thread still busy then is left running with
// the handles it uses (the next start resumes what it fetched).
void leavePredownload(LauncherWindow& w, unsigned long waitMs);
// "Pre-downloading version X: 45%, 120 MB left" in the interface language while a
// pre-download fetches, else empty.
std::wstring predownloadSentence(const UpdateProgress& p);
