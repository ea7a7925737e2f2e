/*
 * Checks the texts, figures and bar width the window derives from an UpdateProgress. Failures go
 * through a real GuiSink and ProgressChannel before they are read back, while other states are
 * filled in by hand. Speed, time left and the run's share need history, so those tests feed
 * reports in time order to observeProgress and then query the same ProgressView. Expected strings
 * depend on the current locale, which has to be set before a text is asked for.
 */
#include "ui/progress_line.h"

#include <gtest/gtest.h>

#include "base/process.h"
#include "base/wintext.h"
#include "support/test_support.h"

namespace {

UpdateProgress reported(UpdateStatus status, const std::string& text = std::string()) {
  UpdateProgress p;
  p.statusCode = status;
  p.statusText = text;
  return p;
}

// What the window shows after the engine reported the failure, as its sink hears it.
UpdateProgress shownAfter(UpdateStatus status, const Failure& failure) {
  ProgressChannel channel;
  // The sink gets a clock that stands still at 0, so the result doesn't depend on when the test
  // runs.
  GuiSink sink(channel, [] { return DWORD(0); });
  sink.failed(status, 1, 2, failure);
  UpdateProgress shown;
  takeProgress(channel, shown);
  return shown;
}

// Only the text gains the path; the trouble still comes from the transfer result. That lets a case
// put "12029" or "HTTP 5" in a path without changing its real cause.
Failure onFile(const std::string& path, const TransferResult& result) {
  Failure failure = failureOf(result);
  failure.text = path + ": " + failure.text;
  return failure;
}

}  // namespace

// The advice follows what went wrong, never the words of the cause: a path or a number in
// it that reads like another failure changes nothing.
TEST(ProgressLine, EachFailureGetsTheAdviceThatFitsItsCause) {
  using S = UpdateStatus;
  using O = TransferOutcome;
  const std::string network = "Check your network or firewall, then press Retry";
  const std::string missing = "The server is missing files; try again later";
  const std::string busy = "The server is busy; try again later";
  const std::string disk = "Check the free disk space and that the game folder is writable";
  // The general advice, expected for unusable data and for a transfer that was too slow, where
  // neither the network nor the disk is to blame.
  const std::string later = "Try again later";
  const struct {
    UpdateStatus status;
    Failure failure;
    std::string want;
  } cases[] = {
      {S::NoConnection, failureOf(transferFailed(O::Transport, "request: 12029 (cannot connect)", 12029)), network},
      {S::NoConnection, failureOf(transferFailed(O::Transport, "12002 (timeout)", 12002)), network},
      {S::NoConnection, failureOf(httpStatusFailure(404)), missing},
      {S::NoConnection, failureOf(httpStatusFailure(503)), busy},
      {S::ManifestRejected, Failure{Trouble::RefusedRelease, "manifest signature: no signature"},
       "Nothing to fix on your side; wait for a new release"},
      {S::Failed, onFile("Data/plain.dds", httpStatusFailure(404)), missing},
      {S::Failed, onFile("Data/plain.dds", httpStatusFailure(500)), busy},
      {S::Failed, onFile("Data/HTTP 5/plain.dds", httpStatusFailure(404)), missing},
      {S::Failed, onFile("Data/a.bin", transferFailed(O::Transport, "request: 12007 (name not resolved)", 12007)),
       network},
      {S::Failed, onFile("Data/space/ship.dds", transferFailed(O::Transport, "read: 12030 (connection aborted)", 12030)),
       network},
      {S::Failed, onFile("Data/space/ship.dds", transferFailed(O::Unusable, "size mismatch")), later},
      {S::Failed, onFile("Data/12029.bin", transferFailed(O::Unusable, "size mismatch")), later},
      {S::Failed, onFile("Data/x12029.bin", transferFailed(O::Unusable, "sha256 mismatch")), later},
      {S::Failed, onFile("Data/a.bin", transferFailed(O::Unusable, "unexpected Content-Range 'bytes 12000-12999/40000'")),
       later},
      {S::Failed, onFile("Data/rewrite/a.bin", transferFailed(O::TooSlow, "too slow")), later},
      {S::Failed,
       onFile("Data/10061/a.bin",
              transferFailed(O::DiskFull, "write temp file: 112 (There is not enough space on the disk.)", 112)),
       disk},
      {S::Failed, Failure{Trouble::LocalDisk, "Data/Link is a link"}, disk},
      {S::SelfUpdateFailed, Failure{Trouble::LocalDisk, "rename running exe: 5 (Access denied.)"}, disk},
      {S::SelfUpdateFailed, failureOf(transferFailed(O::Unusable, "HTTP 5 bytes short: size mismatch")), later},
  };
  ScopedLocale english(L"en");
  for (const auto& c : cases) {
    const std::wstring sentence = statusSentence(shownAfter(c.status, c.failure), 0);
    // The advice is compared together with its separator, so the sentence must end in exactly this
    // advice and not merely contain it.
    const std::wstring advice = L" · " + widenAscii(c.want);
    // The size test has to come first: with a sentence shorter than the advice the unsigned
    // subtraction would wrap, and compare would throw for a position past the end. Being strictly
    // larger also means some status words stand before the advice.
    EXPECT_TRUE(sentence.size() > advice.size() && sentence.compare(sentence.size() - advice.size(), advice.size(),
                                                                     advice) == 0)
        << c.failure.text << " -> " << wideToUtf8(sentence);
  }
  EXPECT_EQ(failureAdvice(Trouble::None), FailureAdvice::None);
}

TEST(ProgressLine, TheSentenceKeepsTheStatusWordsAndAddsRetryOrAdvice) {
  ScopedLocale english(L"en");
  UpdateProgress p = reported(UpdateStatus::Checking);
  p.retryAttempt = 3;
  p.retryAttempts = 8;
  // A tick in milliseconds on the same clock as the now passed to statusSentence. At 6001 there
  // are 3999 ms left, which reads as 4 s; at 9999 the last millisecond still reads as 1 s.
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
  // The countdown ends exactly at retryAt: one millisecond before it still counts, the tick itself
  // no longer does. The sentence drops its "in N s" at the same moment.
  EXPECT_TRUE(retryCounting(p, 9999));
  EXPECT_FALSE(retryCounting(p, 10000));
  // While a retry is pending the technical cause comes from retryCause, as statusText is empty
  // here.
  EXPECT_EQ(technicalCause(p), "12029 (cannot connect)");

  // The sentence shortens the path to its file name, while the technical cause keeps the folders
  // for whoever has to find the file.
  const UpdateProgress failed = shownAfter(UpdateStatus::Failed, onFile("Data/Maps/plain.dds", httpStatusFailure(404)));
  EXPECT_EQ(statusSentence(failed, 0), L"Update failed: plain.dds: HTTP 404 · The server is missing files; try again later");
  EXPECT_EQ(technicalCause(failed), "Data/Maps/plain.dds: HTTP 404");
  // Takes over from the English locale for the rest of the test, so any English expectation
  // belongs above this line.
  ScopedLocale chinese(L"zh-CN");
  EXPECT_EQ(statusSentence(shownAfter(UpdateStatus::NoConnection, Failure{Trouble::CannotConnect, "12029 (cannot connect)"}), 0),
            L"无法连接更新服务器 · 请检查网络连接或防火墙，然后点击重试");
  // Success has neither a cause nor advice, so the status words stand alone without a separator.
  EXPECT_EQ(statusSentence(reported(UpdateStatus::Complete), 0), L"更新完成");
  EXPECT_EQ(technicalCause(reported(UpdateStatus::Complete)), "");
}

TEST(ProgressLine, APendingRetrySaysWhatTheAttemptRanInto) {
  ScopedLocale english(L"en");
  const struct {
    UpdateStatus status;
    // A known trouble replaces the status words, so Checking and Downloading don't show in those
    // sentences. Trouble::Other has no words of its own and falls back to the status.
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
    // With now at 0 this gives 2 s in each case, so only the first half of the sentence varies.
    p.retryAt = 2000;
    p.retryTrouble = c.trouble;
    EXPECT_EQ(statusSentence(p, 0), c.want) << static_cast<int>(c.trouble);
  }
}

TEST(ProgressLine, NoRoomNamesWhatIsMissing) {
  ScopedLocale english(L"en");
  UpdateProgress p = shownAfter(UpdateStatus::NoRoom, Failure{Trouble::NoRoom, "224.40 MB more needed (344.40 MB with room to spare, 120.00 MB free)"});
  // The sentence takes its amount from here and not from the failure text: 219141 / 1024 is 214.0
  // MiB. The text's 224.40 MB is the same amount in decimal units.
  p.statusA = 219141;  // KiB
  EXPECT_EQ(statusSentence(p, 0), L"Not enough disk space: 214.0 MiB more needed · Free up disk space, then press Retry");
  EXPECT_TRUE(isFailure(p.statusCode));
  EXPECT_EQ(technicalCause(p), p.statusText);
}

TEST(ProgressLine, FiguresFollowTheMeasuredPhase) {
  ScopedLocale english(L"en");
  // One view is carried through all the phases below, because the share kept from the download is
  // what the later phases are expected to show.
  ProgressView view;
  UpdateProgress p = reported(UpdateStatus::Downloading, "Data/big.pak");
  p.progressKind = ProgressKind::Download;
  p.progressTotal = 31000000;
  // 3 MB a second for four seconds, reported every 50 ms.
  for (uint64_t tick = 0; tick <= 4000; tick += 50) {
    p.progressDone = tick * 3000;
    observeProgress(view, p, 100000 + tick);
  }
  // 12,000,000 of 31,000,000 bytes are done, which is 11.4 of 29.6 MiB. The remaining 19,000,000
  // bytes at 3,000,000 a second take 6.3 s, rounded up to 0:07.
  EXPECT_EQ(progressFigures(view, p), L"11.4 / 29.6 MiB · 2.9 MiB/s · 0:07 left");
  // 12 / 31 is 38.7 percent; the share is cut down, not rounded.
  EXPECT_EQ(progressShare(view, p), L"38%");

  // Hashing reads as the same figures; a new phase starts its speed afresh.
  p.statusCode = UpdateStatus::Verifying;
  p.progressKind = ProgressKind::Work;
  p.progressTotal = 50000000;
  p.progressDone = 1000000;
  // A single report in the new phase gives no speed yet, so the figures below hold only the
  // amounts, without a rate or time left.
  observeProgress(view, p, 200000);
  EXPECT_EQ(progressFigures(view, p), L"1.0 / 47.7 MiB");
  EXPECT_EQ(progressShare(view, p), L"38%");  // the run's share stays while the files are checked

  // Packing counts files: only the share, its own before any download, else the run's.
  p.statusCode = UpdateStatus::Packing;
  // 5 of 20 is 25 percent, shown only by a view that has seen no download; the view used so far
  // stays at 38.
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
  // With a total of 0 there is nothing to divide, so the 100% has to come from the status alone.
  p.progressDone = p.progressTotal = 0;
  EXPECT_EQ(progressShare(view, p), L"100%");
  EXPECT_EQ(progressFigures(view, p), L"");
  p.resourcesReceived = true;
  // Shown in binary units: 10565619548 / 2^30 is 9.84. It is read once resourcesReceived is set;
  // before that the figures are empty.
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
  // The first report, with nothing done, is the starting point; the next one, 200 ms later, jumps
  // by 100,000,000 bytes.
  observeProgress(view, p, 50000);
  p.progressDone = 100000000;  // the parts already there
  observeProgress(view, p, 50200);
  for (uint64_t tick = 250; tick <= 5000; tick += 50) {
    // From the jump on, 3000 bytes arrive per millisecond. Counting the parts on disk as well
    // would give 114,400,000 bytes in 5 s, about 23 MB/s.
    p.progressDone = 100000000 + (tick - 200) * 3000;
    observeProgress(view, p, 50000 + tick);
  }
  EXPECT_NEAR(view.rate, 3e6, 0.15e6);
  // Stops the test here, since secondsLeft means nothing unless knowLeft is set.
  ASSERT_TRUE(view.knowLeft);
  // 185,600,000 bytes are left, so about 62 s; the 3 s of slack allow for the smoothed rate being
  // slightly off.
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
    // The width is the whole percent of a full bar of 298, cut down: 28% gives 83 and 64% gives
    // 190.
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
  // The order of the steps matters, as one view goes through them all. After the failure at 28%,
  // the new list shares out the remaining 72%: 108 of 216 is half, so 28 + 36 = 64%. Checking
  // keeps the bar after Failed but clears it after Complete.
  for (const auto& s : steps) {
    UpdateProgress p = reported(s.status, first ? "RADideda-Vizadev.exe" : "Data/a.bin");
    // The first step differs from the rest in its file name and in having 1 in both status fields;
    // its 50 of 100 must leave the share at 0%.
    p.statusA = first ? 1 : 2;
    p.statusB = first ? 1 : 9;
    first = false;
    // Verifying reports Work, so its 10 of 100 doesn't pull the share down from 28%.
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
  // A second attempt is what counts as late: from then on the recorded version is shown instead of
  // the dashes.
  retrying.retryAttempt = 2;
  UpdateProgress labelled = reported(UpdateStatus::Downloading);
  labelled.hasVersion = true;
  labelled.version = 20260104;
  labelled.versionLabel = "v1.4.2";
  UpdateProgress bare = labelled;
  bare.versionLabel.clear();
  const struct {
    const UpdateProgress* p;
    // -1 stands for no recorded version, which leaves the dashes even during a retry.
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
  // After a failed check no release is known, so the recorded version is shown without any retry.
  EXPECT_EQ(versionShown(reported(UpdateStatus::NoConnection), 20260101), L"20260101");
}

// A repair's result in plain words: a deleted file counts as missing, one file reads "file".
TEST(ProgressLine, TheRepairResultInPlainWords) {
  const struct {
    const wchar_t* locale;
    // The files to fetch include the damaged ones, so the missing count is the difference: 3 to
    // fetch with 2 damaged leaves 1. Damaged entries add to the damaged count but not to the files
    // to fetch.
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
    // Stays the same in all cases and must not turn up in any of the sentences.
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
  // 135 of 300 million bytes is 45 percent and leaves 165 MB, counted in decimal units unlike the
  // MiB of the download figures.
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
  // Nothing is left to fetch, so the sentence returns to the plain status words although the
  // version is still set.
  done.predownloadDone = done.predownloadTotal;
  EXPECT_EQ(statusSentence(done, 0), L"Updated");
  UpdateProgress none = reported(UpdateStatus::Complete);
  EXPECT_EQ(statusSentence(none, 0), L"Updated");
  UpdateProgress running = p;
  // The predownload fields are still half done here; the status alone decides that the running
  // phase is shown instead.
  running.statusCode = UpdateStatus::Verifying;
  EXPECT_EQ(statusSentence(running, 0), statusLine(running));
}
