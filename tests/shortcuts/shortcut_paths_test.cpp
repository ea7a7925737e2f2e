/*
 * Checks the path helpers that shortcut code relies on to compare and split Windows paths.
 * normalizePath brings different spellings of one location to a single form, samePath then
 * compares without case, and the part helpers take paths apart and join them again. The access
 * check is tried on a missing path and on a writable folder.
 */
#include "shortcuts/shortcut_paths.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

TEST(NormalizePath, ExpandsResolvesAndStripsPrefixes) {
  TempDir dir;
  CreateDirectoryW(dir.file(L"Game").c_str(), nullptr);
  SetEnvironmentVariableW(L"KV_LNK_TEST_DIR", dir.path().c_str());
  const std::wstring game = dir.file(L"Game");
  struct Case {
    std::wstring in, out;
  } cases[] = {
      {L"%KV_LNK_TEST_DIR%\\Game", game},
      {dir.path() + L"\\Other\\..\\Game\\", game},
      {dir.path() + L"/Game", game},
      {L"\\\\?\\" + game, game},
      {L"\\\\?\\UNC\\server\\share\\x", L"\\\\server\\share\\x"},
      {L"C:\\", L"C:\\"},
      {L"C:\\Missing\\Folder\\\\", L"C:\\Missing\\Folder"},  // a path that does not exist keeps its form
      {L"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalizePath(c.in), c.out) << std::string(c.in.begin(), c.in.end());
  // The environment belongs to the whole process, so the variable is removed for the tests that
  // follow.
  SetEnvironmentVariableW(L"KV_LNK_TEST_DIR", nullptr);
}

TEST(NormalizePath, RelativePathsAreTakenFromTheCurrentFolder) {
  TempDir dir;
  wchar_t saved[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, saved);
  SetCurrentDirectoryW(dir.path().c_str());
  EXPECT_TRUE(samePath(normalizePath(L"sub\\x.lnk"), normalizePath(dir.path()) + L"\\sub\\x.lnk"));
  // Restored before `dir` is destroyed, because Windows does not remove a folder that is a
  // process's current one.
  SetCurrentDirectoryW(saved);
}

TEST(PathParts, NamesFoldersAndCase) {
  EXPECT_TRUE(samePath(L"C:\\Games\\KVLauncher.EXE", L"c:\\games\\kvlauncher.exe"));
  EXPECT_FALSE(samePath(L"C:\\Games\\KVLauncher.exe", L"C:\\Games\\KVLauncher.exe "));
  EXPECT_EQ(fileNameOf(L"C:\\Desk\\Ferrow.lnk"), L"Ferrow.lnk");
  EXPECT_EQ(folderOf(L"C:\\Desk\\Ferrow.lnk"), L"C:\\Desk");
  // A drive root keeps its backslash, since "C:" alone means the current folder on that drive;
  // joinPath therefore must not add a second one.
  EXPECT_EQ(folderOf(L"C:\\Ferrow.lnk"), L"C:\\");
  EXPECT_EQ(joinPath(L"C:\\", L"a.lnk"), L"C:\\a.lnk");
  EXPECT_EQ(joinPath(L"C:\\Desk", L"a.lnk"), L"C:\\Desk\\a.lnk");
}

TEST(CanAccess, AnUnreadableDescriptorGrants) {
  // Nothing there to read a descriptor from: access is assumed, the change itself then
  // reports what went wrong.
  EXPECT_TRUE(canAccess(L"C:\\no\\such\\folder\\x.lnk", kAddFileOrWriteData));
  TempDir dir;
  EXPECT_TRUE(canAccess(dir.path(), kAddFileOrWriteData));
}

}  // namespace
