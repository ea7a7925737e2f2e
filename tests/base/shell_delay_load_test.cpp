// The shell functions come through the delay-load library: each call must bind on first
// use. The GNU linker can leave such a stub's pointer null, which ends the process at the
// call, so every listed function is called once here.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "support/test_support.h"

TEST(ShellDelayLoad, EveryListedFunctionBindsOnItsFirstCall) {
  PWSTR folder = nullptr;
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr, &folder), S_OK);
  ASSERT_NE(folder, nullptr);
  EXPECT_NE(folder[0], L'\0');
  CoTaskMemFree(folder);
  EXPECT_NE(GetModuleHandleW(L"shell32.dll"), nullptr);

  TempDir dir;
  const std::wstring missing = dir.path() + L"\\no such file.kvx";
  SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHW | SHCNF_FLUSH, dir.path().c_str(), nullptr);

  const auto opened = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", missing.c_str(), nullptr, nullptr, SW_HIDE));
  EXPECT_LE(opened, 32);  // the file is not there: an error code, not a crash

  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"open";
  info.lpFile = missing.c_str();
  info.nShow = SW_HIDE;
  EXPECT_FALSE(ShellExecuteExW(&info));
  EXPECT_EQ(info.hProcess, nullptr);
}
