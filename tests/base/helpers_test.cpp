/*
 * Runs the text, hashing, file, wait and path helpers against literal expected values, real files
 * and real event handles. Tests that touch the disk work inside their own TempDir, and
 * BaseDirPathsAndParents also points the base folder there for its scope. Several out-parameters,
 * and the thread's last error, are seeded with a wrong value first, so a check passes only when
 * the call itself wrote the result. Limits are probed from both sides: a size that just fits, then
 * one byte more.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "base/files.h"
#include "base/handles.h"
#include "base/process.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/wintext.h"
#include "support/test_support.h"

TEST(Text, ConversionsAndFormatting) {
  EXPECT_EQ(asciiLower("AbC-\xC4\xD6Z"), "abc-\xC4\xD6z");  // GBK bytes untouched
  EXPECT_EQ(wideToUtf8(L"\x4e2d\x6587"), "\xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(utf8ToWide("\xE4\xB8\xAD\xE6\x96\x87"), L"\x4e2d\x6587");
  EXPECT_EQ(utf8ToWide(""), L"");
  EXPECT_EQ(widenAscii("ab\x7f"), std::wstring(L"ab\x7f"));
  EXPECT_EQ(formatString("%d-%s", 5, "x"), "5-x");
  // Overlong output is cut, not refused: 5000 characters come back as 4095. The wide version below
  // cuts at 2047 characters.
  EXPECT_EQ(formatString("%s", std::string(5000, 'a').c_str()).size(), 4095u);
  EXPECT_EQ(formatWide(L"%ls=%d", L"k", 3), L"k=3");
  EXPECT_EQ(formatWide(L"%ls", std::wstring(3000, L'a').c_str()).size(), 2047u);
  // A megabyte here is 1048576 bytes: 1572864 / 1048576 = 1.5, shown with two decimals.
  EXPECT_EQ(formatMegabytes(1572864), L"1.50 MB");
}

TEST(Text, PrintableText) {
  // The fields are std::string rather than char pointers because one case holds a NUL in the
  // middle; its explicit length of 5 keeps the x after it.
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"client_version 1.0\rRESULT OK", "client_version 1.0?RESULT OK"},
      {"\x1b[31mred\x07", "?[31mred?"},
      {"tab\tand\nnew line", "tab?and?new line"},
      {std::string("nul\0x", 5), "nul?x"},
      {"del\x7f", "del?"},
      {"c1 \xc2\x9b[2J", "c1 ?[2J"},                                   // a C1 control as UTF-8
      {"\xe4\xb8\xad\xe6\x96\x87 \xc2\xa9 \xc4\xd6", "\xe4\xb8\xad\xe6\x96\x87 \xc2\xa9 \xc4\xd6"},  // text stays
      {"", ""},
  };
  // A control character becomes one '?', even when it takes two bytes: C2 9B gives a single mark.
  // C2 A9 starts with the same byte but is a printable character and stays, as do the bytes C4 D6,
  // which are not valid UTF-8.
  for (const Case& c : cases) EXPECT_EQ(printableText(c.in), c.out) << c.in;
}

TEST(Text, ErrorText) {
  EXPECT_EQ(errorText(0x2bfe0fe1u), "738070497");  // no system message: just the number
  std::string denied = errorText(5);
  // rfind with position 0 can match only at the start, so this is a prefix test. The expected form
  // is the number, a space and the message in brackets.
  EXPECT_EQ(denied.rfind("5 (", 0), 0u) << denied;
  EXPECT_EQ(denied.back(), ')');
  // System messages normally end in a line break, which would split a log line; it has to be gone
  // before the closing bracket is added.
  EXPECT_EQ(denied.find('\r'), std::string::npos);
  // WinHTTP's errors read as words too, from its own table or, without one, ours.
  for (uint32_t code : {12002u, 12007u, 12029u}) {
    const std::string text = errorText(code);
    EXPECT_EQ(text.rfind(std::to_string(code) + " (", 0), 0u) << text;
    // The number, space and brackets take 8 characters, so more than 20 means that at least 13 are
    // message text.
    EXPECT_GT(text.size(), 20u) << text;
  }
  EXPECT_NE(errorText(12029).find("connection with the server"), std::string::npos);
  // A code in the same number range but without a text falls back to the bare number, like the
  // first case.
  EXPECT_EQ(errorText(12999), "12999");
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256Hex("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  TempDir dir;
  int calls = 0;
  std::string hex;
  ASSERT_TRUE(writeBytes(dir.file(L"empty"), ""));
  EXPECT_TRUE(hashFileSha256(dir.file(L"empty"), hex, nullptr, [&](uint64_t) { ++calls; }));
  EXPECT_EQ(hex, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // An empty file succeeds with the digest of zero bytes, and progress is not reported because no
  // block was read.
  EXPECT_EQ(calls, 0);

  // A million 'a' and a bit more than one read block: progress once per block.
  std::string big(1048576 + 10, 'a');
  ASSERT_TRUE(writeBytes(dir.file(L"big"), big));
  std::vector<uint64_t> seen;
  EXPECT_TRUE(hashFileSha256(dir.file(L"big"), hex, nullptr, [&](uint64_t n) { seen.push_back(n); }));
  EXPECT_EQ(hex, sha256Hex(big.data(), big.size()));
  // Progress is the running total, not the size of the block: 1048576 after the first read, then
  // 1048576 + 10 = 1048586.
  EXPECT_EQ(seen, (std::vector<uint64_t>{1048576, 1048586}));
  ASSERT_TRUE(writeBytes(dir.file(L"million"), std::string(1000000, 'a')));
  EXPECT_TRUE(hashFileSha256(dir.file(L"million"), hex));
  EXPECT_EQ(hex, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

  EXPECT_FALSE(hashFileSha256(dir.file(L"missing"), hex));
  // hex still held the digest of the previous file, so this proves that a failure clears it and no
  // caller can mistake an old digest for a new one.
  EXPECT_TRUE(hex.empty());

  // The event is created already signalled, so the hash must give up on a file that it read
  // without trouble above.
  HANDLE cancel = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  EXPECT_FALSE(hashFileSha256(dir.file(L"big"), hex, cancel));
  CloseHandle(cancel);
}

TEST(Files, BaseDirPathsAndParents) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  // Both kinds of slash end up as backslashes in the joined path.
  EXPECT_EQ(baseDirPath(L"a/b\\c.txt"), dir.path() + L"\\a\\b\\c.txt");
  EXPECT_EQ(baseDirPathAscii("Ini/x.ini"), dir.path() + L"\\Ini\\x.ini");

  // An empty path or a bare file name has no parent folder to create, which counts as success.
  EXPECT_TRUE(ensureParentDir(L""));
  EXPECT_TRUE(ensureParentDir(L"bare.txt"));
  // Both missing levels are created in one call; the last part is taken as the file name.
  EXPECT_TRUE(ensureParentDir(dir.file(L"up\\down\\f.txt")));
  bool isFolder = false;
  EXPECT_TRUE(getFileInfo(dir.file(L"up\\down"), nullptr, nullptr, &isFolder));
  EXPECT_TRUE(isFolder);
  ASSERT_TRUE(writeBytes(dir.file(L"plain"), "x"));
  // "plain" is a file, so it cannot act as a folder, neither as the direct parent nor further up
  // the path.
  EXPECT_FALSE(ensureParentDir(dir.file(L"plain\\f.txt")));
  EXPECT_FALSE(ensureParentDir(dir.file(L"plain\\sub\\f.txt")));

  uint64_t size = 0, time = 0;
  EXPECT_TRUE(getFileInfo(dir.file(L"plain"), &size, &time, &isFolder));
  EXPECT_EQ(size, 1u);
  EXPECT_NE(time, 0u);
  EXPECT_FALSE(isFolder);
  EXPECT_FALSE(getFileInfo(dir.file(L"nothing")));
}

TEST(Files, ReadWholeFileLimits) {
  TempDir dir;
  std::string out = "stale";
  ASSERT_TRUE(writeBytes(dir.file(L"f100"), std::string(100, 'x')));
  ASSERT_TRUE(writeBytes(dir.file(L"f101"), std::string(101, 'y')));
  ASSERT_TRUE(writeBytes(dir.file(L"f0"), ""));
  // The limit is inclusive: 100 bytes pass with a limit of 100, while 101 fail and leave the
  // output empty instead of cut short.
  EXPECT_TRUE(readWholeFile(dir.file(L"f100"), out, 100));
  EXPECT_EQ(out, std::string(100, 'x'));
  EXPECT_FALSE(readWholeFile(dir.file(L"f101"), out, 100));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(readWholeFile(dir.file(L"f0"), out, 100));
  EXPECT_FALSE(readWholeFile(dir.file(L"none"), out, 100));
}

TEST(Files, StreamContainsFindsBytesAnywhereAlsoAcrossBlocks) {
  TempDir dir;
  const std::string marker = "KVPATH-1";
  // The offsets in the table sit around multiples of this size. With the 8-byte marker, block - 4
  // puts four bytes on each side of the boundary, block - 7 leaves just the last byte beyond it,
  // and block - 8 ends exactly on it.
  const size_t block = 1048576;
  struct Case {
    size_t at;  // where the marker starts; npos: not there
    size_t size;
  };
  const Case cases[] = {
      {0, 8}, {100, 200}, {block - 4, 2 * block}, {block - 8, block}, {block - 7, block + 1},
      {3 * block + 5, 3 * block + 13}, {std::string::npos, 2 * block + 3}, {std::string::npos, 0},
  };
  for (const Case& c : cases) {
    std::string bytes(c.size, 'K');  // the needle's first byte everywhere: no shortcut past it
    if (c.at != std::string::npos) bytes.replace(c.at, marker.size(), marker);
    ASSERT_TRUE(writeBytes(dir.file(L"f"), bytes));
    UniqueHandle f = openFile(dir.file(L"f").c_str(), GENERIC_READ, kShareAll, OPEN_EXISTING);
    ASSERT_TRUE(f);
    // Both outputs start out wrong for some case: found must turn false when the marker is absent,
    // and the old error text must be cleared on success.
    bool found = true;
    std::string error = "stale";
    // The return value tells whether reading worked; a marker that is not there is still a
    // success, with found false.
    EXPECT_TRUE(streamContains(f.get(), marker, found, error));
    EXPECT_EQ(found, c.at != std::string::npos) << c.at << " in " << c.size;
    EXPECT_EQ(error, "");
  }
  // A handle that cannot be read says so.
  UniqueHandle writeOnly = openFile(dir.file(L"f").c_str(), GENERIC_WRITE, kShareAll, OPEN_EXISTING);
  bool found = true;
  std::string error;
  EXPECT_FALSE(streamContains(writeOnly.get(), marker, found, error));
  EXPECT_FALSE(found);
  EXPECT_EQ(error.rfind("read: ", 0), 0u) << error;
}

TEST(Files, AtomicWrite) {
  TempDir dir;
  const std::wstring target = dir.file(L"t.bin");
  ASSERT_TRUE(writeFileAtomic(target, std::string("old")));
  ASSERT_TRUE(writeFileAtomic(target, std::string("new bytes")));
  EXPECT_EQ(readBytes(target), "new bytes");
  // The content passes through a ".tmp" file beside the target, which must not be left behind.
  EXPECT_FALSE(fileExists(target + L".tmp"));
  ASSERT_TRUE(writeFileAtomic(target, std::string()));
  EXPECT_EQ(readBytes(target), "");

  // A target held open without delete sharing cannot be replaced: the move fails, the
  // temporary file is gone, the old bytes stay and the error is the move's.
  ASSERT_TRUE(writeFileAtomic(target, std::string("kept")));
  HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Cleared first, so that a nonzero value afterwards can only come from the failed write. It is
  // read before CloseHandle, which could change it.
  SetLastError(0);
  EXPECT_FALSE(writeFileAtomic(target, std::string("lost")));
  DWORD err = GetLastError();
  CloseHandle(held);
  EXPECT_NE(err, 0u);
  EXPECT_FALSE(fileExists(target + L".tmp"));
  EXPECT_EQ(readBytes(target), "kept");

  // No folder to put the temporary file in: the create fails.
  EXPECT_FALSE(writeFileAtomic(dir.file(L"no\\such\\f"), std::string("x")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(Files, Waits) {
  // A null event counts as not signalled, and waiting on it is a plain sleep that returns false.
  EXPECT_FALSE(isSignalled(nullptr));
  EXPECT_FALSE(waitOrSleep(nullptr, 1));
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(isSignalled(e));
  EXPECT_FALSE(waitOrSleep(e, 1));
  SetEvent(e);
  EXPECT_TRUE(isSignalled(e));
  // A manual-reset event stays set after the check above, so this returns at once instead of
  // taking the full minute.
  EXPECT_TRUE(waitOrSleep(e, 60000));
  CloseHandle(e);
}

TEST(Process, LocalesAndLowerCase) {
  struct Case { const wchar_t* in; const wchar_t* out; };
  const Case cases[] = {{L"en-US", L"en"}, {L"EN-us", L"en"}, {L"en", L"en"}, {L"EN", L"en"},
                        {L"zh-tw", L"zh-TW"}, {L"ZH-HK", L"zh-HK"}, {L"zh-CN", L"zh-CN"},
                        {L"fr", L"zh-CN"}, {L"", L"zh-CN"}, {L"en-GB", L"zh-CN"}};
  // Case is ignored and the result has one fixed spelling. Of the English forms only "en" and
  // "en-US" are accepted; "en-GB", like any unknown or empty name here, falls back to zh-CN.
  for (const Case& c : cases) EXPECT_EQ(normalizeLocale(c.in), c.out) << wideToUtf8(c.in);
  EXPECT_EQ(lowerCopy(L"/UPDATE-Only"), L"/update-only");
  EXPECT_EQ(lowerCopy(L""), L"");
  EXPECT_EQ(dirOfPath(L"C:\\Games\\KV\\KVLauncher.exe"), L"C:\\Games\\KV");
  EXPECT_EQ(dirOfPath(L"D:/x/a.exe"), L"D:/x");
  // Without a slash the folder is ".", the current one, rather than an empty string.
  EXPECT_EQ(dirOfPath(L"KVLauncher.exe"), L".");
}
