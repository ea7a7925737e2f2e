// One complete pass of the update engine. Runs on the caller's thread (the console mode's
// main thread or the window's update worker); downloads fan out to the scheduler's threads.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

#include "base/settings.h"
#include "update/report/update_result.h"
#include "update/report/update_sink.h"

// Whether the game client runs from the game folder; the caller's check (isGameRunningHere).
using GameRunningCheck = std::function<bool()>;

// The run's result; with RunResult::Replaced the caller relaunches (result.relaunchDigest).
// A repair run trusts no cached digest: every file is hashed and every pack entry read back,
// and what is wrong is fetched again (result.repair says what was found).
RunResult runUpdate(const LauncherSettings& settings, IUpdateSink& sink, HANDLE cancel,
                    const GameRunningCheck& gameRunning, bool allowSelfUpdate, const std::string& relaunchedFor,
                    UpdateResult& result, bool repair = false);

// While the game client runs from the game folder: log, status 5, poll every 2 s.
// False when cancelled.
bool waitForGameExit(IUpdateSink& sink, HANDLE cancel, const GameRunningCheck& gameRunning);
