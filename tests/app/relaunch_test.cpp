#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "launch/game_process.h"
#include "app/instance_guard.h"
#include "app/relaunch.h"
#include "base/log.h"
#include "base/process.h"
#include "base/wintext.h"
#include "support/standin_process.h"
#include "support/test_support.h"

namespace {

const char kDigest[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Runs the launcher's own start with exePath pointing at a copy of the stand-in client.
class StandinAsSelf {
 public:
  StandinAsSelf() : base_(dir_.path()), savedExe_(exePath) { exePath = copyStandinTo(dir_.path()); }
  // Runs before the members go, so exePath no longer names a file in the folder when the folder is
  // removed. The guard is released here for tests that end while holding it.
  ~StandinAsSelf() {
    exePath = savedExe_;
    releaseInstanceGuard();
  }
  const TempDir& dir() const { return dir_; }
  std::string record() const { return readBytes(dir_.file(L"standin-started.txt")); }

 private:
  // The order counts: base_ is built from dir_ and must be destroyed before it, and savedExe_
  // takes the old path before the constructor body overwrites it.
  TempDir dir_;
  ScopedBaseDir base_;
  std::wstring savedExe_;
};

// An empty variable also has length zero, so only the error code proves that there is none.
bool variableSet() {
  wchar_t value[256];
  return GetEnvironmentVariableW(L"KVLAUNCHER_RELAUNCH", value, 256) != 0 ||
         GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

// Whether another thread, standing for another launcher, could take the guard now.
bool guardFreeForOthers() {
  bool taken = false;
  // A Windows mutex belongs to a thread, and its owner can take it again at once. Asked from the
  // test's own thread, a held guard would look free.
  std::thread other([&] {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, instanceGuardName().c_str());
    if (!mutex) return;
    const DWORD wait = WaitForSingleObject(mutex, 0);
    // An abandoned mutex is granted to the waiter as well, so it counts as free and has to be
    // released again.
    taken = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    if (taken) ReleaseMutex(mutex);
    CloseHandle(mutex);
  });
  other.join();
  return taken;
}

// Returns the text between "name=" and the next tab or carriage return. If neither follows, the
// length becomes huge and substr stops at the end of the record.
std::string field(const std::string& record, const std::string& name) {
  const size_t at = record.find(name + "=");
  if (at == std::string::npos) return "<missing>";
  const size_t start = at + name.size() + 1;
  const size_t end = record.find_first_of("\t\r", start);
  return record.substr(start, end - start);
}

}  // namespace

TEST(Relaunch, StartsSelfWithMarkerAndFreesTheGuard) {
  StandinAsSelf self;
  ASSERT_FALSE(exePath.empty());
  ASSERT_TRUE(acquireInstanceGuard(0));
  ASSERT_FALSE(guardFreeForOthers());

  // Starts as an invalid value, so the check below fails if the call leaves it untouched.
  HANDLE process = INVALID_HANDLE_VALUE;
  ASSERT_TRUE(relaunchSelf(kDigest, false, &process));
  ChildProcess child(process);
  ASSERT_TRUE(process != nullptr && process != INVALID_HANDLE_VALUE);
  EXPECT_TRUE(guardFreeForOthers());
  EXPECT_FALSE(variableSet()) << "the marker stays only for the child's creation";
  // The child has to end before its record is read, or the line might be incomplete.
  EXPECT_EQ(child.waitExit(), 0u);

  const std::string record = self.record();
  EXPECT_EQ(field(record, "relaunch"), kDigest) << record;
  // The child gets this process's own command line unchanged, including the program name at its
  // front, though another file is started.
  EXPECT_EQ(field(record, "cmdline"), wideToUtf8(GetCommandLineW())) << record;
  EXPECT_TRUE(sameFile(utf8ToWide(field(record, "cwd")), self.dir().path())) << record;
}

TEST(Relaunch, WithoutHandle) {
  StandinAsSelf self;
  ASSERT_TRUE(relaunchSelf(kDigest, false));
  // Without a handle there is nothing to wait on, so the line end in the record is the sign that
  // it has been written.
  EXPECT_TRUE(pollUntil([&] { return self.record().find("\r\n") != std::string::npos; })) << "the child never started";
  EXPECT_FALSE(variableSet());
  // Let it end before its folder goes.
  EXPECT_TRUE(pollUntil([&] {
    // Windows refuses to delete the file of a running program, so a successful delete means that
    // the child has ended.
    return DeleteFileW(self.dir().file(L"RADideda-Vizadev.exe").c_str()) != 0;
  }));
}

TEST(Relaunch, FailureLeavesGuardReleasedAndNoMarker) {
  StandinAsSelf self;
  ASSERT_TRUE(acquireInstanceGuard(0));
  exePath = self.dir().file(L"missing.exe");
  HANDLE process = INVALID_HANDLE_VALUE;
  EXPECT_FALSE(relaunchSelf(kDigest, true, &process));
  // A failed start also clears the handle, so the caller is not left with the old value.
  EXPECT_EQ(process, nullptr);
  EXPECT_FALSE(variableSet());
  EXPECT_TRUE(guardFreeForOthers());
  EXPECT_TRUE(acquireInstanceGuard(0));  // the caller takes it back
}

TEST(Relaunch, RedirectedOutputContinuesInTheSameFile) {
  StandinAsSelf self;
  const std::wstring outPath = self.dir().file(L"out.txt");
  HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  const HANDLE savedOut = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, out);
  // Called after each change of the standard handle, the second time before out is closed, so that
  // later console output does not go to a closed handle.
  attachConsole();
  consolePrintf("before the relaunch");
  HANDLE process = nullptr;
  const bool started = relaunchSelf(kDigest, true, &process);
  ChildProcess child(process);
  const DWORD code = child.waitExit();
  consolePrintf("after the relaunch");
  SetStdHandle(STD_OUTPUT_HANDLE, savedOut);
  attachConsole();
  CloseHandle(out);

  // Asserted only now, because a failed ASSERT leaves the test at once and would skip putting the
  // standard output back.
  ASSERT_TRUE(started);
  EXPECT_EQ(code, 0u);
  // The child's line stands between the two of this process, so both write through one shared file
  // position; separate positions would overwrite each other's text.
  EXPECT_EQ(readBytes(outPath), "before the relaunch\r\nstandin client started\r\nafter the relaunch\r\n");
}

TEST(Relaunch, HandOverGivesTheNewLaunchersExitCode) {
  StandinAsSelf self;
  ASSERT_TRUE(writeBytes(self.dir().file(L"standin-exit-code.txt"), "37"));
  unsigned long code = 0;
  EXPECT_TRUE(relaunchSelfAndWait(kDigest, &code));
  EXPECT_EQ(code, 37u);
  EXPECT_NE(self.record().find("relaunch=" + std::string(kDigest)), std::string::npos);

  exePath = self.dir().file(L"missing.exe");
  // A failed start must leave the exit code alone, so the 99 has to survive.
  code = 99;
  EXPECT_FALSE(relaunchSelfAndWait(kDigest, &code));
  EXPECT_EQ(code, 99u);
}
