#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/console_sink.h"
#include "base/process.h"
#include "base/wintext.h"

namespace {

std::string statusOf(int32_t code, int32_t a, int32_t b, const std::string& text) {
  std::string line = "<none>";
  return consoleStatusLine(static_cast<UpdateStatus>(code), a, b, text, &line) ? line : "<none>";
}

}  // namespace

TEST(ConsoleSink, StatusLines) {
  struct Case {
    int32_t code, a, b;
    const char* text;
    const char* line;
  };
  const Case cases[] = {
      {0, 0, 0, "", "checking version"},
      {1, 0, 0, "12029 (cannot connect)", "ERROR: cannot connect to the update server (12029 (cannot connect))"},
      {1, 0, 0, "", "ERROR: cannot connect to the update server ()"},
      {2, 0, 0, "line 3: bad digest", "ERROR: manifest rejected: line 3: bad digest"},
      {3, 0, 0, "KVLauncher.exe", "updating the launcher (KVLauncher.exe)"},
      {4, 0, 17, "", "verifying files (17 to hash)"},
      {4, 0, 0, "", "verifying files"},
      {4, 0, -3, "", "verifying files"},
      {5, 0, 0, "", "waiting: RADideda-Vizadev.exe is running from this directory, close the game"},
      {6, 3, 12, "Data/\xe4\xb8\xad.bin", "download 3/12 Data/\xe4\xb8\xad.bin"},
      {7, 12, 12, "", "update complete (12 files downloaded)"},
      {7, 0, 0, "", "update complete (0 files downloaded)"},
      {8, 4, 12, "Data/a.bin", "ERROR: download failed at 4/12 Data/a.bin"},
      {9, 0, 0, "rename: 5 (Access is denied.)", "ERROR: launcher self-update failed: rename: 5 (Access is denied.)"},
      {10, 1, 7, "a.dds", "packing 1/7 a.dds"},
      {10, 2, 7, "b.dds", "<none>"},
      {10, 7, 7, "g.dds", "packing 7/7 g.dds"},
      {10, 1500, 2000, "m.dds", "packing 1500/2000 m.dds"},
      {11, 0, 0, "", "compacting resource packs"},
      {12, 1, 2, "x.ogg", "unpacking 1/2 x.ogg"},
      {12, 2, 2, "y.ogg", "unpacking 2/2 y.ogg"},
      {12, 499, 600, "z.ogg", "<none>"},
      {-1, 0, 0, "x", "<none>"},
      {13, 1536, 0, "1.50 MB more needed (33.50 MB with room to spare, 32.00 MB free)",
       "ERROR: not enough disk space: 1.50 MB more needed (33.50 MB with room to spare, 32.00 MB free)"},
      {14, 1, 1, "x", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(statusOf(c.code, c.a, c.b, c.text), c.line) << "code " << c.code;
}

TEST(ConsoleSink, PackingAndUnpackingShowFirstEveryFiveHundredthAndLast) {
  struct Case {
    int32_t code, count;
    std::vector<std::string> lines;
  };
  // Where two of the reasons meet, the line still comes once: file 1000 of 1000 is both a 500th
  // and the last, and file 1 of 1 is both first and last.
  const Case cases[] = {
      {10, 1234, {"packing 1/1234 f", "packing 500/1234 f", "packing 1000/1234 f", "packing 1234/1234 f"}},
      {12, 1234, {"unpacking 1/1234 f", "unpacking 500/1234 f", "unpacking 1000/1234 f", "unpacking 1234/1234 f"}},
      {10, 1000, {"packing 1/1000 f", "packing 500/1000 f", "packing 1000/1000 f"}},
      {12, 1, {"unpacking 1/1 f"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> printed;
    // Each number from 1 to count is reported, as in a real run, so the comparison also shows that
    // no line in between slips through.
    for (int32_t a = 1; a <= c.count; ++a) {
      std::string line;
      if (consoleStatusLine(static_cast<UpdateStatus>(c.code), a, c.count, "f", &line)) printed.push_back(line);
    }
    EXPECT_EQ(printed, c.lines) << c.code << " of " << c.count;
  }
}

TEST(ConsoleSink, ProgressThrottle) {
  // One sink through a sequence of reports: (kind, done, total, tick) -> line or none.
  struct Step {
    int32_t kind;
    uint64_t done, total;
    uint32_t tick;
    const char* line;
  };
  // The 1000 ms run from the last printed line, not from the last report: 6000 prints because 5000
  // did, though 5999 was reported just before. The difference is taken in 32 bits, so the wrap
  // does no harm: from 0xFFFFFF00 to 0x2E7 is 0x100 + 0x2E7 = 999 ms, too soon, and to 0x2E8 it is
  // 1000. The finished value of a phase does not wait for the interval.
  const Step steps[] = {
      {0, 0, 0, 5000, nullptr},                 // nothing to show
      {0, 10, 100, 5000, "  verify  10.0%"},
      {0, 20, 100, 5500, nullptr},              // within 1000 ms
      {0, 30, 100, 5999, nullptr},
      {0, 40, 100, 6000, "  verify  40.0%"},    // exactly 1000 ms later
      {0, 100, 100, 6001, "  verify 100.0%"},   // the final value at once
      {0, 100, 100, 6002, nullptr},             // and only once
      {0, 100, 100, 60000, nullptr},
      {1, 0, 3145728, 60000, "    0.0%  0.00 MB / 3.00 MB"},
      {1, 1572864, 3145728, 60400, nullptr},
      {1, 3145728, 3145728, 60500, "  100.0%  3.00 MB / 3.00 MB"},
      {0, 100, 100, 60501, "  verify 100.0%"},  // same done, other kind: a new phase
      {0, 0, 0, 90000, nullptr},
      // Past 4 GiB, and across the wrap of the 32-bit tick count.
      {1, 5368709120ULL, 10737418240ULL, 0xFFFFFF00u, "   50.0%  5120.00 MB / 10240.00 MB"},
      {1, 5368709121ULL, 10737418240ULL, 0x000002E7u, nullptr},
      {1, 6442450944ULL, 10737418240ULL, 0x000002E8u, "   60.0%  6144.00 MB / 10240.00 MB"},
      {2, 1, 3, 0x00001000u, "  verify  33.3%"},
  };
  // The one sink is kept for the whole table; a fresh one per step would have no earlier line to
  // measure against.
  ConsoleSink sink;
  EXPECT_EQ(sink.lastPrintTick, 0u);
  // Kind -1 and the largest done value occur in no step, so the first report cannot pass for a
  // repeat.
  EXPECT_EQ(sink.lastKind, -1);
  EXPECT_EQ(sink.lastDone, ~uint64_t(0));
  int index = 0;
  for (const Step& s : steps) {
    std::string line;
    const bool printed = sink.progressLine(s.kind, s.done, s.total, s.tick, &line);
    EXPECT_EQ(printed, s.line != nullptr) << "step " << index;
    // The remembered values are compared only after a printed line, when they must be those of
    // that very step.
    if (printed && s.line) {
      EXPECT_EQ(line, s.line) << "step " << index;
      EXPECT_EQ(sink.lastPrintTick, s.tick);
      EXPECT_EQ(sink.lastKind, s.kind);
      EXPECT_EQ(sink.lastDone, s.done);
    }
    ++index;
  }
}

TEST(ConsoleSink, VersionLine) {
  // An empty display name is replaced by the words "the number"; an empty client version simply
  // leaves the end of the line blank.
  EXPECT_EQ(consoleVersionLine(123, "1.2.3", ""), "manifest version 123 (shown as the number), client_version 1.2.3");
  EXPECT_EQ(consoleVersionLine(20261220001LL, "", "2026.12 \xe5\x86\xac"),
            "manifest version 20261220001 (shown as 2026.12 \xe5\x86\xac), client_version ");
  EXPECT_EQ(consoleVersionLine(-1, "x", "y"), "manifest version -1 (shown as y), client_version x");
}

TEST(ConsoleSink, RepairSummaryLine) {
  EXPECT_EQ(repairSummaryLine(RepairSummary()),
            "repair: 0 files hashed, 0 damaged; 0 pack entries checked, 0 damaged; 0 files to fetch");
  RepairSummary r;
  r.filesHashed = 5368;
  r.filesDamaged = 2;
  // Above 2147483647, the largest signed 32-bit value, so a signed format would print it as a
  // negative number.
  r.entriesChecked = 4000000000u;
  r.entriesDamaged = 1;
  r.filesToFetch = 4;
  EXPECT_EQ(repairSummaryLine(r),
            "repair: 5368 files hashed, 2 damaged; 4000000000 pack entries checked, 1 damaged; 4 files to fetch");
}

TEST(ConsoleSink, ResourcesLines) {
  ResourcesInfo none;
  ResourcesInfo voice;
  voice.voiceValid = true;
  voice.voiceInstalled[0] = 1;
  voice.voiceAvailable[0] = 120;
  // 50 * 1048576 bytes, shown as 50.0 MiB. The HD figures further down are in GiB instead:
  // 3758096384 / 1073741824 = 3.50.
  voice.voiceSize[0] = 52428800;
  voice.voiceAvailable[1] = 4000000000u;
  voice.voiceSize[1] = 4404019;  // 4.2 MiB
  ResourcesInfo hd;
  hd.hdValid = true;
  hd.hdInstalled[0] = 1;
  hd.hdInstalled[2] = 1;
  hd.currentTotal = 3758096384ULL;
  hd.standardTotal = 2147483648ULL;
  hd.allHdTotal = 5368709120ULL;
  hd.hdSize[0] = 1073741824ULL;
  hd.hdSize[1] = 536870912ULL;
  hd.hdSize[2] = 1610612736ULL;
  hd.hdReplacedSize[0] = 999;  // not shown
  // A copy of the HD case with voice data added, to show that the voice line comes first and the
  // HD line is unchanged by it.
  ResourcesInfo both = hd;
  both.voiceValid = true;
  // A value other than 1 still counts as installed, even though the pack has no files.
  both.voiceInstalled[1] = 7;

  // Expected for the voice case too: the HD part gets its own line whether or not there is a voice
  // line.
  const std::string noHd = "game resources: no standard / HD choice for this client";
  const std::string hdLine =
      "game resources: HD1=1 HD2=0 HD3=1, install 3.50 GiB (all standard 2.00, all HD 5.00); "
      "HD packs 1.00 / 0.50 / 1.50 GiB";
  struct Case {
    const ResourcesInfo* info;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {&none, {noHd}},
      {&voice,
       {"voice packs: Cantonese installed (120 files, 50.0 MiB), English not installed (4000000000 files, 4.2 MiB)",
        noHd}},
      {&hd, {hdLine}},
      {&both,
       {"voice packs: Cantonese not installed (0 files, 0.0 MiB), English installed (0 files, 0.0 MiB)", hdLine}},
  };
  int index = 0;
  for (const Case& c : cases) EXPECT_EQ(consoleResourcesLines(*c.info), c.lines) << "case " << index++;
}

// The console update loop with its steps replaced: what it runs, prints and hands back.
TEST(ConsoleUpdateLoop, RelaunchAndFallBack) {
  // runs, relaunches and guards are the script the callbacks answer from; kind, code, allowed and
  // lines are what must come of it.
  struct Case {
    const char* name;
    bool allowSelfUpdate;
    std::vector<int> runs;          // what each run returns
    std::vector<long> relaunches;   // the new launcher's exit code, or -1: it did not start
    std::vector<bool> guards;       // whether each retake of the guard succeeds
    ConsoleUpdateOutcome::Kind kind;
    int code;
    std::vector<bool> allowed;      // allowSelfUpdate of each run
    std::vector<std::string> lines;
  };
  const std::string replaced = "launcher replaced (old copy: " + wideToUtf8(exePath) + ".old); starting the new one";
  const std::string cannot = "ERROR: cannot start the new launcher; continuing with this one";
  const std::string lost = "ERROR: another KVLauncher is running in this directory";
  const std::string back = "the previous launcher was put back as " + wideToUtf8(exePath);
  const std::string notBack = "ERROR: the previous launcher could not be put back: 5 (denied)";
  // In "replaced twice" the first run returns 4, the new launcher does not start, the old one is
  // put back and the guard retaken. The second run may not update the launcher but returns 4 all
  // the same, and this time putting back fails; the loop goes on regardless, and the third run's 3
  // becomes the final code. Losing the guard, in contrast, ends the loop with code 1 and no
  // further run.
  const Case cases[] = {
      {"up to date", true, {0}, {}, {}, ConsoleUpdateOutcome::Finished, 0, {true}, {}},
      {"failed, self-update off", false, {2}, {}, {}, ConsoleUpdateOutcome::Finished, 2, {false}, {}},
      {"replaced and handed over", true, {4}, {7}, {}, ConsoleUpdateOutcome::Relaunched, 7, {true}, {replaced}},
      {"new launcher does not start", true, {4, 0}, {-1}, {true}, ConsoleUpdateOutcome::Finished, 0, {true, false},
       {replaced, cannot, back}},
      {"guard taken meanwhile", true, {4}, {-1}, {false}, ConsoleUpdateOutcome::GuardLost, 1, {true},
       {replaced, cannot, back, lost}},
      {"replaced twice", true, {4, 4, 3}, {-1, -1}, {true, true}, ConsoleUpdateOutcome::Finished, 3,
       {true, false, false}, {replaced, cannot, back, replaced, cannot, notBack}},
      {"second start works", true, {4, 4}, {-1, 0}, {true}, ConsoleUpdateOutcome::Relaunched, 0, {true, false},
       {replaced, cannot, back, replaced}},
  };
  for (const Case& c : cases) {
    size_t run = 0, relaunch = 0, guard = 0;
    std::vector<bool> allowed;
    std::vector<std::string> lines, digests;
    bool dirtyResult = false;
    ConsoleUpdateSteps steps;
    steps.run = [&](bool allow, UpdateResult& result) {
      allowed.push_back(allow);
      // Each run leaves its marks in the record below, so a record reused for the next run would
      // arrive with them and be noticed here.
      if (!result.relaunchDigest.empty() || result.skinImagesUpdated) dirtyResult = true;
      const int code = run < c.runs.size() ? c.runs[run] : 99;
      if (code == 4) result.relaunchDigest = "digest-" + std::to_string(run);
      result.skinImagesUpdated = true;
      ++run;
      return static_cast<RunResult>(code);
    };
    steps.relaunchAndWait = [&](const std::string& digest, unsigned long* exitCode) {
      digests.push_back(digest);
      // Any negative entry means that the launcher did not start; exitCode is then left alone.
      // Calls beyond the script are answered the same way.
      const long outcome = relaunch < c.relaunches.size() ? c.relaunches[relaunch] : -1;
      ++relaunch;
      if (outcome < 0) return false;
      *exitCode = static_cast<unsigned long>(outcome);
      return true;
    };
    size_t putBack = 0;
    steps.putBackOld = [&](std::string& error) {
      // The error is filled in on success as well; the expected lines show that the loop prints it
      // only after a failure.
      error = "5 (denied)";
      return putBack++ == 0;  // the second time, the old copy cannot go back
    };
    // A call beyond the script gets false, which ends the loop as a lost guard instead of letting
    // it go round again.
    steps.retakeGuard = [&] { return guard < c.guards.size() ? static_cast<bool>(c.guards[guard++]) : false; };
    steps.print = [&](const std::string& line) { lines.push_back(line); };

    const ConsoleUpdateOutcome outcome = runConsoleUpdate(steps, c.allowSelfUpdate);
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    EXPECT_EQ(outcome.code, c.code) << c.name;
    EXPECT_EQ(allowed, c.allowed) << c.name;
    EXPECT_EQ(lines, c.lines) << c.name;
    // run also counts calls beyond the script, so equality means neither too few nor too many.
    // guard stops at the end of its script and shows only that no answer was left over.
    EXPECT_EQ(run, c.runs.size()) << c.name;
    EXPECT_EQ(guard, c.guards.size()) << c.name;
    EXPECT_FALSE(dirtyResult) << c.name << ": a run got the previous run's record";
    // The digest handed over must be the one from the run just finished. The index fits because in
    // each script the runs returning 4 come first, so relaunch i follows run i.
    for (size_t i = 0; i < digests.size(); ++i) EXPECT_EQ(digests[i], "digest-" + std::to_string(i)) << c.name;
  }
}
