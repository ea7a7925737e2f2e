#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "launch/game_process.h"
#include "base/wintext.h"
#include "support/standin_process.h"
#include "support/test_support.h"

namespace {

std::wstring upper(std::wstring text) {
  if (!text.empty()) CharUpperBuffW(&text[0], static_cast<DWORD>(text.size()));
  return text;
}

// The same folder through a second drive: under wine every folder is also reachable on
// the drive that maps the Unix root. Empty where that does not exist.
std::wstring secondPathTo(const std::wstring& folder) {
  using UnixName = char*(__cdecl*)(const wchar_t*);
  auto unixName = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unixName) return std::wstring();
  char* name = unixName(folder.c_str());
  if (!name) return std::wstring();
  std::wstring path = L"Z:" + utf8ToWide(name);
  HeapFree(GetProcessHeap(), 0, name);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES ? std::wstring() : path;
}

}  // namespace

TEST(GameProcess, SameFile) {
  TempDir dir;
  ASSERT_TRUE(writeBytes(dir.file(L"a.txt"), "a"));
  ASSERT_TRUE(writeBytes(dir.file(L"b.txt"), "a"));
  ASSERT_TRUE(CreateDirectoryW(dir.file(L"Sub").c_str(), nullptr));
  const std::wstring file = dir.file(L"a.txt");
  const std::wstring folder = dir.file(L"Sub");
  const std::wstring missing = dir.file(L"missing\\x");
  struct Case {
    std::wstring a, b;
    bool same;
  };
  const Case cases[] = {
      {file, file, true},
      {file, upper(file), true},                       // other letter case, one file
      {file, dir.file(L"b.txt"), false},               // same content, another file
      {folder, upper(folder), true},                   // folders open too
      {folder, dir.file(L"Sub\\..\\Sub"), true},       // other text, same folder
      {dir.path(), folder + L"\\..", true},
      {folder, file, false},
      {folder, dir.path(), false},
      {missing, upper(missing), true},                 // neither opens: the texts, ignoring case
      {missing, dir.file(L"missing\\y"), false},
      {file, file + L"x", false},                      // one opens: still only the texts
  };
  for (const Case& c : cases) EXPECT_EQ(sameFile(c.a, c.b), c.same) << wideToUtf8(c.a) << " vs " << wideToUtf8(c.b);

  const std::wstring second = secondPathTo(dir.path());
  if (!second.empty()) {
    EXPECT_TRUE(sameFile(dir.path(), second)) << wideToUtf8(second);
    EXPECT_TRUE(sameFile(file, second + L"\\a.txt"));
  }
}

TEST(GameProcess, ImagePath) {
  EXPECT_TRUE(sameFile(processImagePath(GetCurrentProcessId()), exePath));
  EXPECT_EQ(processImagePath(0xFFFFFFF0u), L"");  // no such process
}

TEST(GameProcess, ClientFromThisFolderOnly) {
  TempDir here, there;
  const std::wstring hereExe = copyStandinTo(here.path());
  const std::wstring thereExe = copyStandinTo(there.path());
  ASSERT_FALSE(hereExe.empty()) << "stand-in client missing: " << wideToUtf8(standinBuildPath());
  ASSERT_FALSE(thereExe.empty());
  ScopedBaseDir base(here.path());
  ASSERT_FALSE(isGameRunningHere());

  {
    // From another folder: it runs, and does not count.
    ChildProcess elsewhere(thereExe, L"--run-seconds=120");
    ASSERT_TRUE(elsewhere.started());
    ASSERT_TRUE(pollUntil([&] { return !processImagePath(elsewhere.id()).empty(); }));
    EXPECT_TRUE(sameFile(processImagePath(elsewhere.id()), thereExe));
    EXPECT_FALSE(isGameRunningHere());
  }

  {
    ChildProcess client(hereExe, L"--run-seconds=120");
    ASSERT_TRUE(client.started());
    EXPECT_TRUE(pollUntil([] { return isGameRunningHere(); }));
    {
      ScopedBaseDir otherCase(upper(here.path()));
      EXPECT_TRUE(isGameRunningHere());
    }
    const std::wstring second = secondPathTo(here.path());
    if (!second.empty()) {
      // Another path to this folder: the same folder by file identity.
      ScopedBaseDir throughSecond(second);
      EXPECT_TRUE(isGameRunningHere()) << wideToUtf8(second);
    }
    {
      ScopedBaseDir elsewhere(there.path());
      EXPECT_FALSE(isGameRunningHere());
    }
    client.kill();
    EXPECT_TRUE(pollUntil([] { return !isGameRunningHere(); }));
  }
}
