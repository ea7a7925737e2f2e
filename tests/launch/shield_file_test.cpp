/*
 * Checks how the shield library is recognised, held open and put in place, using real files in
 * temporary folders. sameBytes compares a file with the wanted bytes and can hand back the open
 * handle, which then blocks changes to the file. writeShieldLibrary builds on the same idea: it
 * reuses a matching file, or moves a new one into place through a .kvtmp file, and returns the
 * path with a handle. File ids tell reuse from replacement, since a moved file brings its own id.
 */
#include "launch/shield_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "base/wintext.h"
#include "launch/shield.h"
#include "support/test_support.h"

namespace {

// The term i / 251 shifts the pattern so that bytes 256 apart differ; without it the data would
// repeat every 256 bytes and a block compared at the wrong offset could still match. At 70000
// bytes it is also longer than 64 KiB.
const std::string kLibrary = [] {
  std::string s(70000, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}();

// Asks for no access rights, which is enough to query the id. Returns 0 when the file cannot be
// opened or queried; otherwise the two 32-bit halves form one number.
uint64_t fileId(const std::wstring& path) {
  UniqueHandle f = openFile(path.c_str(), 0, kShareAll, OPEN_EXISTING);
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!f || !GetFileInformationByHandle(f.get(), &info)) return 0;
  return (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

}  // namespace

TEST(ShieldAddress, OnlyTheExactTextIsTheShield) {
  const std::wstring exact = shieldLocalAddressW;
  std::wstring lastChanged = exact;
  // Changes the last character but keeps the length: a final 9 becomes 8, anything else goes up by
  // one.
  lastChanged.back() = lastChanged.back() == L'9' ? L'8' : static_cast<wchar_t>(lastChanged.back() + 1);
  EXPECT_TRUE(isShieldAddress(exact));
  for (const std::wstring& other : {exact + L" ", L" " + exact, lastChanged, exact + L".", std::wstring(),
                                    exact.substr(0, exact.size() - 1), exact + L"\t"}) {
    EXPECT_FALSE(isShieldAddress(other)) << "[" << wideToUtf8(other) << "]";
  }
  EXPECT_EQ(wideToUtf8(exact), std::string(shieldLocalAddress));
}

TEST(ShieldFile, SameBytesComparesSizeAndEveryByte) {
  TempDir dir;
  std::string lastDiffers = kLibrary;
  // Flips a single bit, so the size stays equal and the difference shows only at the very end of
  // the comparison.
  lastDiffers.back() ^= 1;
  std::string firstDiffers = kLibrary;
  firstDiffers.front() ^= 0x80;
  struct Case {
    const char* name;
    std::string onDisk;
    bool same;
  } cases[] = {
      {"identical", kLibrary, true},
      {"one byte short", kLibrary.substr(0, kLibrary.size() - 1), false},
      {"one byte more", kLibrary + "x", false},
      {"last byte differs", lastDiffers, false},
      {"first byte differs", firstDiffers, false},
      {"empty file", std::string(), false},
  };
  for (const Case& c : cases) {
    const std::wstring path = dir.file(L"lib.dll");
    ASSERT_TRUE(writeBytes(path, c.onDisk));
    EXPECT_EQ(c.same, sameBytes(path, kLibrary)) << c.name;
  }
  EXPECT_FALSE(sameBytes(dir.file(L"missing.dll"), kLibrary));
  EXPECT_FALSE(sameBytes(dir.path(), kLibrary)) << "a folder";
}

TEST(ShieldFile, AHeldFileCannotBeReplacedOrDeletedButCanBeRead) {
  TempDir dir;
  const std::wstring path = dir.file(L"lib.dll");
  ASSERT_TRUE(writeBytes(path, kLibrary));
  ASSERT_TRUE(writeBytes(dir.file(L"other.dll"), "other"));
  {
    UniqueHandle hold;
    ASSERT_TRUE(sameBytes(path, kLibrary, &hold));
    ASSERT_TRUE(hold.valid());
    EXPECT_FALSE(openFile(path.c_str(), GENERIC_WRITE, kShareAll, OPEN_EXISTING).valid());
    // Read straight after the failed open, before another system call can replace the error.
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
    EXPECT_FALSE(openFile(path.c_str(), DELETE, kShareAll, OPEN_EXISTING).valid());
    EXPECT_FALSE(MoveFileExW(dir.file(L"other.dll").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    // This reader does not share writing, so its success also shows that the held handle has no
    // write access.
    EXPECT_TRUE(openFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                         OPEN_EXISTING).valid());
  }
  EXPECT_EQ(kLibrary, readBytes(path));
  UniqueHandle hold;
  EXPECT_FALSE(sameBytes(dir.file(L"other.dll"), kLibrary, &hold));
  EXPECT_FALSE(hold.valid()) << "nothing is held for a file that differs";
  // A handle left open without delete sharing would make this deletion fail.
  EXPECT_TRUE(DeleteFileW(dir.file(L"other.dll").c_str())) << "and it is not left open";
}

TEST(ShieldFile, WriteCreatesReusesOrReplacesThroughTheTemporaryFile) {
  TempDir dir;
  const std::wstring folder = dir.file(L"shield");
  const std::wstring expected = folder + L"\\radirERO32.dll";
  std::wstring path;
  {
    UniqueHandle hold;
    ASSERT_TRUE(writeShieldLibrary(folder, kLibrary, path, hold)) << "a missing folder is created";
    EXPECT_EQ(expected, path);
    EXPECT_TRUE(hold.valid());
  }
  EXPECT_EQ(kLibrary, readBytes(expected));
  const uint64_t firstId = fileId(expected);
  {
    UniqueHandle hold;
    ASSERT_TRUE(writeShieldLibrary(folder, kLibrary, path, hold));
    // Overwriting in place would keep the id as well, but the move that the cases below demand
    // would change it.
    EXPECT_EQ(firstId, fileId(expected)) << "identical bytes are reused, not rewritten";
  }
  struct Case {
    const char* name;
    std::string onDisk;
  } different[] = {{"other size", "not the library"},
                   {"same size", std::string(kLibrary.size(), 'x')}};
  // The second case has the right size, so only comparing the contents reveals that the file must
  // be replaced.
  for (const Case& c : different) {
    ASSERT_TRUE(writeBytes(expected, c.onDisk));
    // A stale temporary file must neither stop the write nor survive it.
    ASSERT_TRUE(writeBytes(expected + L".kvtmp", "left over by a crash"));
    const uint64_t before = fileId(expected);
    UniqueHandle hold;
    ASSERT_TRUE(writeShieldLibrary(folder, kLibrary, path, hold)) << c.name;
    hold.reset();
    EXPECT_EQ(kLibrary, readBytes(expected)) << c.name;
    EXPECT_NE(before, fileId(expected)) << c.name << ": moved into place, not written over";
    EXPECT_FALSE(fileExists(expected + L".kvtmp")) << c.name;
  }
}

TEST(ShieldFile, WriteFailsWhereNothingCanBePlacedAndLeavesNoTemporaryFile) {
  TempDir dir;
  std::wstring path;
  UniqueHandle hold;
  ASSERT_TRUE(writeBytes(dir.file(L"shield"), "a file where the folder should be"));
  // Clears the error first, so a nonzero value afterwards comes from the failing call.
  SetLastError(0);
  EXPECT_FALSE(writeShieldLibrary(dir.file(L"shield"), kLibrary, path, hold));
  EXPECT_NE(0u, GetLastError());
  EXPECT_FALSE(hold.valid());

  // A different file that another process keeps open without sharing cannot be replaced.
  const std::wstring folder = dir.file(L"busy");
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring lib = folder + L"\\radirERO32.dll";
  ASSERT_TRUE(writeBytes(lib, "old library"));
  {
    // Sharing nothing keeps others from reading the file as well as from replacing it.
    UniqueHandle other = openFile(lib.c_str(), GENERIC_READ, 0, OPEN_EXISTING);
    ASSERT_TRUE(other.valid());
    EXPECT_FALSE(writeShieldLibrary(folder, kLibrary, path, hold));
    EXPECT_NE(0u, GetLastError());
    EXPECT_FALSE(fileExists(lib + L".kvtmp"));
  }
  EXPECT_EQ("old library", readBytes(lib));

  // The right file, in use by a reader that refuses writers, is used as it is.
  ASSERT_TRUE(writeBytes(lib, kLibrary));
  // Reading is shared but writing and deleting are not, so the call can succeed only by reusing
  // the file.
  UniqueHandle reader = openFile(lib.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_TRUE(reader.valid());
  EXPECT_TRUE(writeShieldLibrary(folder, kLibrary, path, hold));
}
