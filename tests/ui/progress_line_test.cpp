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
  EXPECT_EQ(progressFigures(view, p), L"12.0 / 31.0 MB · 3.0 MB/s · 0:07 left");
  EXPECT_EQ(progressShare(p), L"38%");

  // Hashing reads as the same figures; a new phase starts its speed afresh.
  p.statusCode = UpdateStatus::Verifying;
  p.progressKind = ProgressKind::Work;
  p.progressTotal = 50000000;
  p.progressDone = 1000000;
  observeProgress(view, p, 200000);
  EXPECT_EQ(progressFigures(view, p), L"1.0 / 50.0 MB");

  // Packing counts files: only the share.
  p.statusCode = UpdateStatus::Packing;
  p.progressDone = 5;
  p.progressTotal = 20;
  observeProgress(view, p, 201000);
  EXPECT_EQ(progressFigures(view, p), L"");
  EXPECT_EQ(progressShare(p), L"25%");

  // Done: the full share and the installed size when a report gave one, never "0 / 0".
  p.statusCode = UpdateStatus::Complete;
  p.progressDone = p.progressTotal = 0;
  EXPECT_EQ(progressShare(p), L"100%");
  EXPECT_EQ(progressFigures(view, p), L"");
  p.resourcesReceived = true;
  p.resources.currentTotal = 10565619548ull;
  EXPECT_EQ(progressFigures(view, p), L"Installed: 10.57 GB");
  // Nothing measured: no share.
  EXPECT_EQ(progressShare(reported(UpdateStatus::NoConnection)), L"");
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
