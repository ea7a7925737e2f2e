#include "ui/progress_line.h"

#include <gtest/gtest.h>

#include "base/process.h"
#include "support/test_support.h"

namespace {

UpdateProgress reported(UpdateStatus status, const std::string& text = std::string()) {
  UpdateProgress p;
  p.statusCode = status;
  p.statusText = text;
  return p;
}

}  // namespace

TEST(ProgressLine, EachFailureGetsTheAdviceThatFitsItsCause) {
  using S = UpdateStatus;
  using A = FailureAdvice;
  const struct {
    UpdateStatus status;
    const char* cause;
    FailureAdvice want;
  } cases[] = {
      {S::NoConnection, "12029 (cannot connect)", A::CheckNetwork},
      {S::NoConnection, "12002 (timeout)", A::CheckNetwork},
      {S::NoConnection, "10060", A::CheckNetwork},
      {S::NoConnection, "HTTP 404", A::ServerMissingFiles},
      {S::NoConnection, "HTTP 503", A::ServerBusy},
      {S::ManifestRejected, "manifest signature: no signature", A::NothingToFix},
      {S::Failed, "Data/plain.dds: HTTP 404", A::ServerMissingFiles},
      {S::Failed, "Data/plain.dds: HTTP 500", A::ServerBusy},
      {S::Failed, "Data/a.bin: 12007 (name not resolved)", A::CheckNetwork},
      {S::Failed, "Data/Maps/map01.dat: 12030 (connection aborted)", A::CheckNetwork},
      {S::Failed, "Data/x12029.bin: size mismatch", A::TryLater},
      {S::Failed, "Data/a.bin: write temp file: 112 (There is not enough space on the disk.)", A::CheckDisk},
      {S::Failed, "Data/Link is a link", A::CheckDisk},
      {S::Failed, "Data/a.bin: size mismatch", A::TryLater},
      {S::SelfUpdateFailed, "rename running exe: 5 (Access denied.)", A::CheckDisk},
      {S::Complete, "", A::None},
      {S::Downloading, "Data/a.bin", A::None},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failureAdvice(c.status, c.cause), c.want) << c.cause;
}

TEST(ProgressLine, TheSentenceKeepsTheStatusWordsAndAddsRetryOrAdvice) {
  ScopedLocale english(L"en");
  UpdateProgress p = reported(UpdateStatus::Checking);
  p.retryAttempt = 3;
  p.retryAttempts = 8;
  p.retryAt = 10000;
  p.retryCause = "12029 (cannot connect)";
  const struct {
    DWORD now;
    const wchar_t* want;
  } ticks[] = {{6000, L"Checking version · retrying: attempt 3/8 in 4 s"},
               {6001, L"Checking version · retrying: attempt 3/8 in 4 s"},  // whole seconds, rounded up
               {9999, L"Checking version · retrying: attempt 3/8 in 1 s"},
               {10000, L"Checking version · retrying: attempt 3/8"}};
  for (const auto& t : ticks) EXPECT_EQ(statusSentence(p, t.now), t.want) << t.now;
  EXPECT_TRUE(retryCounting(p, 9999));
  EXPECT_FALSE(retryCounting(p, 10000));
  EXPECT_EQ(technicalCause(p), "12029 (cannot connect)");

  const UpdateProgress failed = reported(UpdateStatus::Failed, "Data/Maps/plain.dds: HTTP 404");
  EXPECT_EQ(statusSentence(failed, 0), L"Update failed: plain.dds: HTTP 404 · The server is missing files; try again later");
  EXPECT_EQ(technicalCause(failed), "Data/Maps/plain.dds: HTTP 404");
  ScopedLocale chinese(L"zh-CN");
  EXPECT_EQ(statusSentence(reported(UpdateStatus::NoConnection, "12029 (cannot connect)"), 0),
            L"无法连接更新服务器 · 请检查网络连接或防火墙，然后点击重试");
  EXPECT_EQ(statusSentence(reported(UpdateStatus::Complete), 0), L"更新完成");
  EXPECT_EQ(technicalCause(reported(UpdateStatus::Complete)), "");
}

TEST(ProgressLine, APendingRetrySaysWhatTheAttemptRanInto) {
  ScopedLocale english(L"en");
  const struct {
    UpdateStatus status;
    Trouble trouble;
    const wchar_t* want;
  } cases[] = {
      {UpdateStatus::Checking, Trouble::CannotConnect, L"Cannot reach the update server · retrying: attempt 2/8 in 2 s"},
      {UpdateStatus::Checking, Trouble::NoAnswer, L"The server does not answer · retrying: attempt 2/8 in 2 s"},
      {UpdateStatus::Downloading, Trouble::ConnectionLost, L"The connection broke off · retrying: attempt 2/8 in 2 s"},
      {UpdateStatus::Downloading, Trouble::ServerError, L"The server had an error · retrying: attempt 2/8 in 2 s"},
      {UpdateStatus::Downloading, Trouble::FileMissing, L"The server lacks this file · retrying: attempt 2/8 in 2 s"},
      {UpdateStatus::Checking, Trouble::BadData, L"The data received was damaged · retrying: attempt 2/8 in 2 s"},
      {UpdateStatus::Downloading, Trouble::LocalDisk, L"Cannot write to the game folder · retrying: attempt 2/8 in 2 s"},
      {UpdateStatus::Downloading, Trouble::TooSlow, L"The connection is too slow · retrying: attempt 2/8 in 2 s"},
      // Nothing to say beyond the status words.
      {UpdateStatus::Checking, Trouble::Other, L"Checking version · retrying: attempt 2/8 in 2 s"},
  };
  for (const auto& c : cases) {
    UpdateProgress p = reported(c.status);
    p.retryAttempt = 2;
    p.retryAttempts = 8;
    p.retryAt = 2000;
    p.retryTrouble = c.trouble;
    EXPECT_EQ(statusSentence(p, 0), c.want) << static_cast<int>(c.trouble);
  }
}

TEST(ProgressLine, NoRoomNamesWhatIsMissing) {
  ScopedLocale english(L"en");
  UpdateProgress p = reported(UpdateStatus::NoRoom, "224.40 MB more needed (344.40 MB with room to spare, 120.00 MB free)");
  p.statusA = 219141;  // KiB
  EXPECT_EQ(statusSentence(p, 0), L"Not enough disk space: 214.0 MiB more needed · Free up disk space, then press Retry");
  EXPECT_TRUE(isFailure(p.statusCode));
  EXPECT_EQ(technicalCause(p), p.statusText);
}

TEST(ProgressLine, FiguresFollowTheMeasuredPhase) {
  ScopedLocale english(L"en");
  ProgressView view;
  UpdateProgress p = reported(UpdateStatus::Downloading, "Data/big.pak");
  p.progressKind = ProgressKind::Download;
  p.progressTotal = 31000000;
  // 3 MB a second for four seconds, reported every 50 ms.
  for (uint64_t tick = 0; tick <= 4000; tick += 50) {
    p.progressDone = tick * 3000;
    observeProgress(view, p, 100000 + tick);
  }
  EXPECT_EQ(progressFigures(view, p), L"11.4 / 29.6 MiB · 2.9 MiB/s · 0:07 left");
  EXPECT_EQ(progressShare(view, p), L"38%");

  // Hashing reads as the same figures; a new phase starts its speed afresh.
  p.statusCode = UpdateStatus::Verifying;
  p.progressKind = ProgressKind::Work;
  p.progressTotal = 50000000;
  p.progressDone = 1000000;
  observeProgress(view, p, 200000);
  EXPECT_EQ(progressFigures(view, p), L"1.0 / 47.7 MiB");
  EXPECT_EQ(progressShare(view, p), L"38%");  // the run's share stays while the files are checked

  // Packing counts files: only the share, its own before any download, else the run's.
  p.statusCode = UpdateStatus::Packing;
  p.progressDone = 5;
  p.progressTotal = 20;
  observeProgress(view, p, 201000);
  EXPECT_EQ(progressFigures(view, p), L"");
  EXPECT_EQ(progressShare(view, p), L"38%");
  ProgressView packingOnly;
  observeProgress(packingOnly, p, 201000);
  EXPECT_EQ(progressShare(packingOnly, p), L"25%");

  // Done: the full share and the installed size when a report gave one, never "0 / 0".
  p.statusCode = UpdateStatus::Complete;
  p.progressDone = p.progressTotal = 0;
  EXPECT_EQ(progressShare(view, p), L"100%");
  EXPECT_EQ(progressFigures(view, p), L"");
  p.resourcesReceived = true;
  p.resources.currentTotal = 10565619548ull;
  EXPECT_EQ(progressFigures(view, p), L"Installed: 9.84 GiB");
  // Nothing measured: no share.
  EXPECT_EQ(progressShare(ProgressView(), reported(UpdateStatus::NoConnection)), L"");
}

// A resumed download finds its parts on disk in its first moments: the speed counts from
// after them, not with them (no burst of 30 MB/s on a 3 MB/s link).
TEST(ProgressLine, TheBytesOnDiskOfAResumeAreNoSpeed) {
  ProgressView view;
  UpdateProgress p = reported(UpdateStatus::Downloading);
  p.progressKind = ProgressKind::Download;
  p.progressTotal = 300000000;
  observeProgress(view, p, 50000);
  p.progressDone = 100000000;  // the parts already there
  observeProgress(view, p, 50200);
  for (uint64_t tick = 250; tick <= 5000; tick += 50) {
    p.progressDone = 100000000 + (tick - 200) * 3000;
    observeProgress(view, p, 50000 + tick);
  }
  EXPECT_NEAR(view.rate, 3e6, 0.15e6);
  ASSERT_TRUE(view.knowLeft);
  EXPECT_NEAR(static_cast<double>(view.secondsLeft), (300e6 - p.progressDone) / 3e6, 3.0);
}

// The bar and its percent across a failure, the Retry's shorter list and the run after a
// finished one: never back within a run, afresh for a new one.
TEST(ProgressLine, TheShareGoesOnAcrossARetry) {
  ProgressView view;
  const struct {
    UpdateStatus status;
    uint64_t done, total;
    const wchar_t* share;
    int bar;
  } steps[] = {
      {UpdateStatus::Downloading, 50, 100, L"0%", 0},  // the client on its own first: not the run's share
      {UpdateStatus::Downloading, 84, 300, L"28%", 83},
      {UpdateStatus::Failed, 84, 300, L"", 83},
      {UpdateStatus::Checking, 0, 0, L"", 83},       // Retry: the bar stays
      {UpdateStatus::Verifying, 10, 100, L"28%", 83},  // the files on disk are checked
      {UpdateStatus::Downloading, 0, 216, L"28%", 83},
      {UpdateStatus::Downloading, 108, 216, L"64%", 190},
      {UpdateStatus::Complete, 216, 216, L"100%", 298},
      {UpdateStatus::Checking, 0, 0, L"", 0},        // a new run
      {UpdateStatus::Downloading, 10, 100, L"10%", 29},
  };
  uint64_t tick = 1000;
  bool first = true;
  for (const auto& s : steps) {
    UpdateProgress p = reported(s.status, first ? "RADideda-Vizadev.exe" : "Data/a.bin");
    p.statusA = first ? 1 : 2;
    p.statusB = first ? 1 : 9;
    first = false;
    p.progressKind = s.status == UpdateStatus::Verifying ? ProgressKind::Work : ProgressKind::Download;
    p.progressDone = s.done;
    p.progressTotal = s.total;
    observeProgress(view, p, tick += 1000);
    EXPECT_EQ(progressShare(view, p), s.share) << static_cast<int>(s.status) << " " << s.done;
    EXPECT_EQ(progressBarWidth(view, p), s.bar) << static_cast<int>(s.status) << " " << s.done;
  }
}

// A labelled release never shows as a bare number first: the recorded one waits until the
// release is late.
TEST(ProgressLine, TheVersionShowsItsLabel) {
  UpdateProgress checking = reported(UpdateStatus::Checking);
  UpdateProgress retrying = checking;
  retrying.retryAttempt = 2;
  UpdateProgress labelled = reported(UpdateStatus::Downloading);
  labelled.hasVersion = true;
  labelled.version = 20260104;
  labelled.versionLabel = "v1.4.2";
  UpdateProgress bare = labelled;
  bare.versionLabel.clear();
  const struct {
    const UpdateProgress* p;
    int64_t installed;
    const wchar_t* want;
  } cases[] = {
      {&checking, 20260101, L"--"},  // the report comes in a moment
      {&retrying, 20260101, L"20260101"},
      {&retrying, -1, L"--"},
      {&labelled, 20260101, L"v1.4.2"},
      {&bare, 20260101, L"20260104"},
  };
  for (const auto& c : cases) EXPECT_EQ(versionShown(*c.p, c.installed), c.want) << c.installed;
  EXPECT_EQ(versionShown(reported(UpdateStatus::NoConnection), 20260101), L"20260101");
}

// A repair's result in plain words: a deleted file counts as missing, one file reads "file".
TEST(ProgressLine, TheRepairResultInPlainWords) {
  const struct {
    const wchar_t* locale;
    uint32_t damaged, entries, toFetch;
    const wchar_t* want;
  } cases[] = {
      {L"en", 2, 0, 3, L"2 damaged files and 1 missing file repaired."},
      {L"en", 1, 0, 1, L"1 damaged file repaired."},
      {L"en", 0, 0, 4, L"4 missing files repaired."},
      {L"en", 0, 1, 0, L"1 damaged file repaired."},  // a pack entry
      {L"en", 0, 0, 0, L"All files checked: none was damaged or missing."},
      {L"zh-CN", 2, 0, 3, L"已修复 2 个损坏的文件和 1 个缺失的文件。"},
      {L"zh-TW", 2, 0, 3, L"已修復 2 個損壞的檔案和 1 個遺失的檔案。"},
      {L"zh-HK", 2, 0, 3, L"修復咗 2 個壞咗嘅檔案同 1 個唔見咗嘅檔案。"},
  };
  for (const auto& c : cases) {
    ScopedLocale locale(c.locale);
    RepairSummary r;
    r.filesHashed = 1205;
    r.filesDamaged = c.damaged;
    r.entriesDamaged = c.entries;
    r.filesToFetch = c.toFetch;
    EXPECT_EQ(repairResultText(r), c.want) << c.locale << " " << c.damaged << " " << c.toFetch;
  }
}

TEST(ProgressLine, APredownloadAfterAGoodRunShowsInEveryLanguage) {
  UpdateProgress p = reported(UpdateStatus::Complete);
  p.predownloadVersion = 43;
  p.predownloadDone = 135000000;
  p.predownloadTotal = 300000000;
  const struct {
    const wchar_t* locale;
    const wchar_t* want;
  } cases[] = {
      {L"en", L"Pre-downloading version 43: 45%, 165 MB left"},
      {L"zh-CN", L"正在预下载版本 43：45%，剩余 165 MB"},
      {L"zh-TW", L"正在預下載版本 43：45%，剩餘 165 MB"},
      {L"zh-HK", L"預先下載緊版本 43：45%，仲有 165 MB"},
  };
  for (const auto& c : cases) {
    ScopedLocale locale(c.locale);
    EXPECT_EQ(statusSentence(p, 0), c.want) << c.locale;
  }
  ScopedLocale english(L"en");
  // Done, not started, or while a run goes on: the run's own words.
  UpdateProgress done = p;
  done.predownloadDone = done.predownloadTotal;
  EXPECT_EQ(statusSentence(done, 0), L"Updated");
  UpdateProgress none = reported(UpdateStatus::Complete);
  EXPECT_EQ(statusSentence(none, 0), L"Updated");
  UpdateProgress running = p;
  running.statusCode = UpdateStatus::Verifying;
  EXPECT_EQ(statusSentence(running, 0), statusLine(running));
}
