/*
 * Turns update reports into console text and runs the console update's loop. The builders for
 * status, progress, version and resource lines print nothing themselves, so wording and throttling
 * can be tried without a console; the sink's overrides print what comes back. The throttle lives
 * in the sink's fields, so it spans every run that shares one sink. runConsoleUpdate acts through
 * the steps it is given and loops until a run reports something other than Replaced, a relaunch
 * succeeds or the guard is lost.
 */
#include "app/console_sink.h"

#include "base/files.h"
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "base/wintext.h"
#include "update/report/status_text.h"

namespace {

// Packing and unpacking can touch tens of thousands of files; the console shows the
// first, every 500th and the last.
bool everyFiveHundredth(int32_t a, int32_t b) { return a == 1 || a == b || a % 500 == 0; }

double inMiB(uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }
double inGiB(uint64_t bytes) { return static_cast<double>(bytes) / 1073741824.0; }

}  // namespace

bool consoleStatusLine(UpdateStatus code, int32_t a, int32_t b, const std::string& text, std::string* line) {
  const StatusWords words = statusWords(code);
  // A status without console wording stays silent. For a thinned one, a is the file's position and
  // b the count: with b at 1200, files 1, 500, 1000 and 1200 print.
  if (!words.console || (words.consoleThinned && !everyFiveHundredth(a, b))) return false;
  switch (words.consoleFill) {
    case StatusFill::None: *line = words.console; break;
    case StatusFill::Text: *line = formatString(words.console, text.c_str()); break;
    // A count that is zero or negative takes the wording without a number, if the status has one;
    // otherwise b is printed as it is.
    case StatusFill::Count:
      *line = b <= 0 && words.consoleWithoutCount ? words.consoleWithoutCount
                                                  : formatString(words.console, static_cast<int>(b));
      break;
    case StatusFill::Position:
      *line = formatString(words.console, static_cast<int>(a), static_cast<int>(b), text.c_str());
      break;
    case StatusFill::Kib: return false;  // the window's alone
  }
  return true;
}

std::string consoleVersionLine(int64_t version, const std::string& clientVersion, const std::string& label) {
  return formatString("manifest version %lld (shown as %s), client_version %s", static_cast<long long>(version),
                      label.empty() ? "the number" : label.c_str(), clientVersion.c_str());
}

std::vector<std::string> consoleResourcesLines(const ResourcesInfo& info) {
  std::vector<std::string> lines;
  if (info.voiceValid) {
    lines.push_back(formatString(
        "voice packs: Cantonese %s (%u files, %.1f MiB), English %s (%u files, %.1f MiB)",
        info.voiceInstalled[0] ? "installed" : "not installed", static_cast<unsigned>(info.voiceAvailable[0]),
        inMiB(info.voiceSize[0]), info.voiceInstalled[1] ? "installed" : "not installed",
        static_cast<unsigned>(info.voiceAvailable[1]), inMiB(info.voiceSize[1])));
  }
  if (!info.hdValid) {
    lines.push_back("game resources: no standard / HD choice for this client");
  } else {
    lines.push_back(formatString(
        "game resources: HD1=%d HD2=%d HD3=%d, install %.2f GiB (all standard %.2f, all HD %.2f); "
        "HD packs %.2f / %.2f / %.2f GiB",
        static_cast<int>(info.hdInstalled[0]), static_cast<int>(info.hdInstalled[1]),
        static_cast<int>(info.hdInstalled[2]), inGiB(info.currentTotal), inGiB(info.standardTotal),
        inGiB(info.allHdTotal), inGiB(info.hdSize[0]), inGiB(info.hdSize[1]), inGiB(info.hdSize[2])));
  }
  return lines;
}

bool ConsoleSink::progressLine(int32_t kind, uint64_t done, uint64_t total, uint32_t tick, std::string* line) {
  if (total == 0) return false;
  if (done != total) {
    // With the last line at tick 4294967000 and tick now 704, the difference is 296 + 704 = 1000,
    // so the line is due despite the wrap.
    if (tick - lastPrintTick < 1000) return false;  // unsigned: survives the tick count's wrap
  } else if (kind == lastKind && done == lastDone) {
    return false;
  }
  // The throttle moves only when a line is printed; if withheld reports moved it too, a steady
  // stream of them would push the next line back for ever.
  lastPrintTick = tick;
  lastKind = kind;
  lastDone = done;
  const double percent = static_cast<double>(done) * 100.0 / static_cast<double>(total);
  if (kind == 1) {
    *line = formatString("  %5.1f%%  %s / %s", percent, wideToUtf8(formatMegabytes(done)).c_str(),
                         wideToUtf8(formatMegabytes(total)).c_str());
  } else {
    *line = formatString("  verify %5.1f%%", percent);
  }
  return true;
}

void ConsoleSink::status(UpdateStatus code, int32_t a, int32_t b, const std::string& text) {
  std::string line;
  if (consoleStatusLine(code, a, b, text, &line)) consolePrintf("%s", line.c_str());
}

// The cause goes in as the status text, so it shows only where the wording has a place for text
// (Text or Position).
void ConsoleSink::failed(UpdateStatus code, int32_t a, int32_t b, const Failure& failure) {
  status(code, a, b, failure.text);
}

void ConsoleSink::progress(ProgressKind kind, uint64_t done, uint64_t total) {
  std::string line;
  if (progressLine(static_cast<int32_t>(kind), done, total, GetTickCount(), &line)) consolePrintf("%s", line.c_str());
}

void ConsoleSink::version(int64_t version, const std::string& clientVersion, const std::string& label) {
  consolePrintf("%s", consoleVersionLine(version, clientVersion, label).c_str());
}

void ConsoleSink::resources(const ResourcesInfo& info) {
  for (const std::string& line : consoleResourcesLines(info)) consolePrintf("%s", line.c_str());
}

// The line goes through "%s" so that a percent sign in it is printed, not read as a format.
void ConsoleSink::notice(const std::string& line) { consolePrintf("%s", line.c_str()); }

ConsoleUpdateOutcome runConsoleUpdate(const ConsoleUpdateSteps& steps, bool allowSelfUpdate) {
  UpdateResult result;
  RunResult code = steps.run(allowSelfUpdate, result);
  while (code == RunResult::Replaced) {
    steps.print(formatString("launcher replaced (old copy: %s.old); starting the new one",
                             wideToUtf8(exePath).c_str()));
    // Starts as a failure, in case the wait leaves it unset.
    unsigned long exitCode = 1;
    if (steps.relaunchAndWait(result.relaunchDigest, &exitCode))
      return {ConsoleUpdateOutcome::Relaunched, static_cast<int>(exitCode)};
    steps.print("ERROR: cannot start the new launcher; continuing with this one");
    // The old launcher goes back before the guard is asked for, and a failure here is only
    // printed: the update can still go on in this process.
    std::string error;
    if (steps.putBackOld(error))
      steps.print(formatString("the previous launcher was put back as %s", wideToUtf8(exePath).c_str()));
    else
      steps.print("ERROR: the previous launcher could not be put back: " + error);
    if (!steps.retakeGuard()) {
      steps.print("ERROR: another KVLauncher is running in this directory");
      return {ConsoleUpdateOutcome::GuardLost, 1};
    }
    // A fresh result keeps the replaced run's digest and findings out of this one, and false tells
    // the run not to replace the launcher again.
    result = UpdateResult();
    code = steps.run(false, result);
  }
  return {ConsoleUpdateOutcome::Finished, static_cast<int>(code)};
}
