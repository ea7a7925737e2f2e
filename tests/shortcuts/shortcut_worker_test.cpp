// The worker's life: the first wait, the pass on its own thread, the wake after an update,
// the stop; and the guard around its steps.
#include "shortcuts/shortcut_worker.h"

#include <windows.h>
#include <objbase.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "base/process.h"
#include "shortcuts/shell_link.h"
#include "shortcuts/shortcut_context.h"
#include "shortcuts/shortcut_paths.h"
#include "shortcuts/shortcut_records.h"
#include "shortcuts/step_guard.h"
#include "support/test_support.h"

namespace {

// An address in the lowest part of memory, which Windows leaves unmapped, so writing to it raises
// an access violation. The pointer is volatile so that the compiler cannot work out the target and
// drop or change the write.
void* volatile badAddress = reinterpret_cast<void*>(0x10);

// Polls every 20 ms and asks once more after the time is up, so a condition that came true during
// the last sleep still counts.
bool waitUntil(bool (*condition)(const std::wstring&), const std::wstring& arg, DWORD ms) {
  const DWORD start = GetTickCount();
  // The unsigned difference stays right when the tick count wraps: a start of 0xFFFFFFF0 and a
  // present count of 0x10 give 32 ms.
  while (GetTickCount() - start < ms) {
    if (condition(arg)) return true;
    Sleep(20);
  }
  return condition(arg);
}

class Worker : public testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CreateDirectoryW(dir.file(L"Game").c_str(), nullptr);
    CreateDirectoryW(dir.file(L"Desk").c_str(), nullptr);
    // exePath is global and is put back in TearDown; the worker has to take the file in the
    // temporary Game folder for the launcher.
    savedExe = exePath;
    exePath = dir.file(L"Game\\KVLauncher.exe");
    writeBytes(exePath, "MZ");
    game.reset(new ScopedBaseDir(dir.file(L"Game")));
    desk = normalizePath(dir.file(L"Desk"));
    old = joinPath(desk, kOldLinkName);
    ShellLink link;
    ASSERT_TRUE(link.create());
    link.setTarget(exePath);
    ASSERT_TRUE(SUCCEEDED(link.save(old)));
    SetEnvironmentVariableW(L"KVLAUNCHER_LNK_TEST", (L";" + desk).c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"KVLAUNCHER_LNK_TEST", nullptr);
    game.reset();
    exePath = savedExe;
    CoUninitialize();
  }

  TempDir dir;
  // Held by pointer because the base folder can only be switched once Game exists, and must be
  // switched back in TearDown while `dir` is still there.
  std::unique_ptr<ScopedBaseDir> game;
  std::wstring savedExe, desk, old;
};

// The stop arrives during the wait before the first scan, so the old link must be untouched.
TEST_F(Worker, ClosedWithinTheFirstWaitNeverScans) {
  startShortcutWorker();
  stopShortcutWorker(3000);
  EXPECT_TRUE(pathExists(old));
  EXPECT_FALSE(pathExists(joinPath(desk, kLinkName)));
}

TEST_F(Worker, ScansOnItsThreadThenRefreshesWhenWoken) {
  startShortcutWorker();
  startShortcutWorker();  // started once only
  EXPECT_TRUE(waitUntil(&pathExists, joinPath(desk, kLinkName), 30000));
  EXPECT_FALSE(pathExists(old));

  // The stamp is kept under the test key once the executables were seen; a changed
  // launcher is refreshed again after the next update.
  ShortcutContext ctx;
  // The stamp's value name depends on the launcher path, so this context needs the same normalised
  // path and registry key as the worker.
  ctx.launcherLinkPath = normalizePath(exePath);
  ctx.registryKey = L"Software\\KVLauncher\\LnkTest";
  const std::wstring stampName = launcherValueName(ctx, L"exe");
  std::wstring first;
  auto stored = [&](std::wstring* value) { return registryText(ctx, stampName, value); };
  // The new link can appear before the stamp is stored, so the stamp gets a wait of its own.
  const DWORD start = GetTickCount();
  while (!stored(&first) && GetTickCount() - start < 30000) Sleep(20);
  ASSERT_FALSE(first.empty());
  // The file grows from 2 to 11 bytes, which gives a new stamp. It is written before the signal,
  // so the woken worker cannot look at the old file.
  writeBytes(exePath, "MZ and more");
  signalUpdateDone();
  std::wstring second = first;
  const DWORD again = GetTickCount();
  while (stored(&second) && second == first && GetTickCount() - again < 30000) Sleep(20);
  EXPECT_NE(second, first);
  stopShortcutWorker(3000);
  signalUpdateDone();  // no worker any more: nothing happens
}

// An exception costs only its own step and later steps still run. After a fault the guard is
// broken: it reports Crash for the next step without running it, so `ran` stays at 2.
TEST(StepGuard, AnExceptionLosesItsStepAFaultEndsTheRest) {
  StepGuard guard;
  int ran = 0;
  EXPECT_EQ(guard.run([&] { ++ran; }), StepOutcome::Done);
  EXPECT_EQ(guard.run([&] { throw std::runtime_error("step"); }), StepOutcome::Exception);
  EXPECT_FALSE(guard.broken());
  EXPECT_EQ(guard.run([&] { ++ran; }), StepOutcome::Done);
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(guard.run([] { *static_cast<volatile int*>(badAddress) = 1; }), StepOutcome::Crash);
  EXPECT_TRUE(guard.broken());
  EXPECT_EQ(guard.run([&] { ++ran; }), StepOutcome::Crash);
  EXPECT_EQ(ran, 2);
}

}  // namespace
