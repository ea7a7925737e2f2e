#include "ui/gui_sink.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "support/test_support.h"

namespace {

// A message-only window on the test thread; counts the queued progress messages.
class Receiver {
 public:
  Receiver() {
    window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    channel.window = window;
  }
  ~Receiver() {
    if (window) DestroyWindow(window);
  }
  // Removes and counts the queued WM_APP + 1 messages.
  int drain() {
    int n = 0;
    MSG msg;
    while (PeekMessageW(&msg, window, kMsgProgress, kMsgProgress, PM_REMOVE)) ++n;
    return n;
  }
  ProgressChannel channel;
  HWND window = nullptr;
};

}  // namespace

TEST(GuiSink, HoldsBackProgressButNeverTheLastOfAPhase) {
  Receiver r;
  ASSERT_NE(r.window, nullptr);
  DWORD now = 1000;
  GuiSink sink(r.channel, [&] { return now; });

  sink.progress(ProgressKind::Download, 10, 100);  // the first report goes out
  EXPECT_EQ(r.drain(), 1);
  UpdateProgress shown;
  takeProgress(r.channel, shown);
  for (int i = 0; i < 1000; ++i) sink.progress(ProgressKind::Download, 11 + uint64_t(i) % 80, 100);  // within 50 ms: held back
  now += 49;
  sink.progress(ProgressKind::Download, 95, 100);
  EXPECT_EQ(r.drain(), 0);
  sink.progress(ProgressKind::Download, 100, 100);  // done equals total: never held back
  EXPECT_EQ(r.drain(), 1);
  takeProgress(r.channel, shown);
  EXPECT_EQ(shown.progressDone, 100u);
  now += 50;
  sink.progress(ProgressKind::Download, 5, 200);  // 50 ms later: out again
  EXPECT_EQ(r.drain(), 1);
}

TEST(GuiSink, AtMostOneQueuedMessageAndTheLatestValuesWin) {
  Receiver r;
  DWORD now = 5000;
  GuiSink sink(r.channel, [&] { return now; });
  sink.status(UpdateStatus::Downloading, 1, 9, "a");
  sink.status(UpdateStatus::Downloading, 2, 9, "b");
  sink.version(42, "client", "v42");
  ResourcesInfo info;
  info.hdValid = true;
  info.hdInstalled[1] = 1;
  sink.resources(info);
  EXPECT_EQ(r.drain(), 1);  // one message, although four reports asked to post
  UpdateProgress shown;
  takeProgress(r.channel, shown);
  EXPECT_EQ(shown.statusA, 2);
  EXPECT_EQ(shown.statusText, "b");
  EXPECT_TRUE(shown.hasVersion);
  EXPECT_EQ(shown.version, 42);
  EXPECT_EQ(shown.versionLabel, "v42");
  EXPECT_TRUE(shown.resourcesReceived);
  EXPECT_EQ(shown.resources.hdInstalled[1], 1);
  sink.status(UpdateStatus::Complete, 0, 0, "");  // handled: the next report posts again
  EXPECT_EQ(r.drain(), 1);
}

TEST(GuiSink, FileAfterFileOfOneStepPostsAtTheProgressPace) {
  Receiver r;
  DWORD now = 1000;
  GuiSink sink(r.channel, [&] { return now; });
  UpdateProgress shown;
  // The window takes every message at once, as a window that keeps up does.
  const auto posted = [&] {
    const int n = r.drain();
    takeProgress(r.channel, shown);
    return n;
  };
  sink.status(UpdateStatus::Downloading, 1, 5000, "Data/f1.bin");
  EXPECT_EQ(posted(), 1);
  int messages = 0;
  for (int i = 2; i < 5000; ++i) {
    sink.status(UpdateStatus::Downloading, i, 5000, "Data/f.bin");
    messages += posted();
    if (i % 100 == 0) now += 10;  // 5,000 files in half a second
  }
  EXPECT_GE(messages, 1);
  EXPECT_LE(messages, 10);  // one per 50 ms
  sink.status(UpdateStatus::Downloading, 5000, 5000, "Data/last.bin");  // the last of the step
  EXPECT_EQ(posted(), 1);
  EXPECT_EQ(shown.statusText, "Data/last.bin");
  sink.status(UpdateStatus::Complete, 0, 1, "");  // another step: at once
  EXPECT_EQ(posted(), 1);
  sink.status(UpdateStatus::Packing, 1, 9, "Data/a.bin");
  EXPECT_EQ(posted(), 1);
}

TEST(GuiSink, AFailedPostLeavesNothingPending) {
  Receiver r;
  DWORD now = 100;
  GuiSink sink(r.channel, [&] { return now; });
  DestroyWindow(r.window);  // the post now fails
  sink.status(UpdateStatus::NoConnection, 0, 0, "");
  EXPECT_EQ(r.channel.postPending.load(), 0);
  // A window again (as after a restart): progress shows again.
  r.window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  r.channel.window = r.window;
  sink.status(UpdateStatus::Verifying, 0, 0, "");
  EXPECT_EQ(r.drain(), 1);
  EXPECT_EQ(r.channel.postPending.load(), 1);
}

TEST(GuiSink, DownloadsCountFilesInPlaceAndARetryLastsUntilTheNextStatus) {
  Receiver r;
  DWORD now = 1000;
  GuiSink sink(r.channel, [&] { return now; });
  ScopedLocale english(L"en");
  UpdateProgress shown;
  const auto line = [&] {
    takeProgress(r.channel, shown);
    return statusLine(shown);
  };
  sink.status(UpdateStatus::Downloading, 3, 8, "Data/c.bin");  // three begun, none in place
  EXPECT_EQ(line(), L"Downloading 0/8");
  sink.filesDone(2, 8);
  sink.status(UpdateStatus::Downloading, 5, 8, "Data/e.bin");
  EXPECT_EQ(line(), L"Downloading 2/8");
  sink.status(UpdateStatus::Verifying, 0, 4, "");
  sink.status(UpdateStatus::Downloading, 1, 8, "Data/a.bin");  // the next pass starts from none
  EXPECT_EQ(line(), L"Downloading 0/8");
  sink.status(UpdateStatus::Packing, 7, 9, "Data/g.bin");  // other counts are as reported
  EXPECT_EQ(line(), L"Organizing files 7/9");

  sink.retrying(2, 8, 4000, "12029 (cannot connect)", Trouble::CannotConnect);
  takeProgress(r.channel, shown);
  EXPECT_EQ(shown.retryAttempt, 2);
  EXPECT_EQ(shown.retryAt, 5000u);
  EXPECT_EQ(shown.retryCause, "12029 (cannot connect)");
  sink.version(3, "", "v3");
  takeProgress(r.channel, shown);
  EXPECT_EQ(shown.retryAttempt, 0);
}
