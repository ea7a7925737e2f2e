// The console mode's printer of update reports, and the update loop the console mode
// drives (run, restart a replaced launcher, fall back to this one). ConsoleSink is called
// by whoever runs the update; calls never overlap (see update_sink.h), so it keeps its
// throttle without a lock.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "update/run/update_run.h"
#include "update/report/update_sink.h"

// The line for a status report; false when it prints nothing (a number that is no status,
// and packing or unpacking other than the 1st, every 500th and the last file).
bool consoleStatusLine(UpdateStatus code, int32_t a, int32_t b, const std::string& text, std::string* line);
std::string consoleVersionLine(int64_t version, const std::string& clientVersion, const std::string& label);
// The voice-pack line (when the voice facts are valid), then the game-resources line.
std::vector<std::string> consoleResourcesLines(const ResourcesInfo& info);

class ConsoleSink : public IUpdateSink {
 public:
  void status(UpdateStatus code, int32_t a, int32_t b, const std::string& text) override;
  void failed(UpdateStatus code, int32_t a, int32_t b, const Failure& failure) override;
  void progress(ProgressKind kind, uint64_t done, uint64_t total) override;
  void version(int64_t version, const std::string& clientVersion, const std::string& label) override;
  void resources(const ResourcesInfo& info) override;
  void notice(const std::string& line) override;

  // The progress line due at tick (milliseconds, as GetTickCount counts), or false.
  // A line in the middle of a phase waits 1000 ms after the previous one; the final
  // value of a phase comes at once, and only once. Updates the throttle when it prints.
  bool progressLine(int32_t kind, uint64_t done, uint64_t total, uint32_t tick, std::string* line);

  uint32_t lastPrintTick = 0;
  int32_t lastKind = -1;
  uint64_t lastDone = ~uint64_t(0);
};

// What the console update does besides deciding, replaceable so that the loop can be
// tried without a server or a second launcher.
struct ConsoleUpdateSteps {
  // One update run into result; the argument says whether it may replace the launcher.
  std::function<RunResult(bool allowSelfUpdate, UpdateResult& result)> run;
  // Starts the replaced launcher and waits for it; false when it could not be started.
  std::function<bool(const std::string& digest, unsigned long* exitCode)> relaunchAndWait;
  // Puts the previous launcher back at the launcher's path after a failed relaunch, so the
  // folder keeps one that starts; false with error when it could not.
  std::function<bool(std::string& error)> putBackOld;
  // Takes the instance guard back after a failed relaunch, without waiting.
  std::function<bool()> retakeGuard;
  std::function<void(const std::string& line)> print;
};

struct ConsoleUpdateOutcome {
  enum Kind { Finished, Relaunched, GuardLost } kind = Finished;
  int code = 0;  // Finished: the run's result; Relaunched: the new launcher's exit code
};

// Runs the update and, while it reports that the launcher replaced itself, hands over to
// the new launcher; when that cannot start, goes on with this one without self-update,
// but only after getting the guard back: another launcher may have taken the folder in
// between, and two must never write one folder.
ConsoleUpdateOutcome runConsoleUpdate(const ConsoleUpdateSteps& steps, bool allowSelfUpdate);
