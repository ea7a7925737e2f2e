/*
 * Checks how HTTP error codes and header values are read, and what a download does with its
 * temporary file before data arrives. downloadFile looks at what that file holds: the right
 * content ends the job, too much or wrong content is emptied, and a shorter piece is kept to
 * resume from. If data is still lacking it makes a request, which is refused here, so the error
 * shows how far the call came.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/handles.h"
#include "base/settings.h"
#include "base/wintext.h"
#include "base/sha256.h"
#include "launch/shield.h"
#include "support/test_support.h"
#include "update/transfer/download.h"
#include "update/transfer/http.h"

TEST(HttpText, ErrorTexts) {
  const std::pair<uint32_t, const char*> cases[] = {
      {12002, "12002 (timeout)"},
      {12007, "12007 (name not resolved)"},
      {12017, "12017 (cancelled)"},
      {12029, "12029 (cannot connect)"},
      {12030, "12030 (connection reset/aborted)"},
      {12152, "12152 (invalid server response)"},
  };
  for (const auto& c : cases) EXPECT_EQ(httpErrorText(c.first), c.second) << c.first;
  // A code without a text of its own gets the one from errorText, which also begins with the
  // number.
  EXPECT_EQ(httpErrorText(5), errorText(5));
  EXPECT_EQ(httpErrorText(5).compare(0, 3, "5 ("), 0) << httpErrorText(5);
}

// Digits and nothing else are accepted, leading zeros included. The largest 64-bit value passes;
// one more, 2^64, is refused instead of wrapping to 0.
TEST(HttpText, DecimalHeaderValues) {
  const struct {
    const char* text;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"0", true, 0},
      {"1000000", true, 1000000},
      {"0012", true, 12},
      {"18446744073709551615", true, UINT64_MAX},
      {"18446744073709551616", false, 0},
      {"", false, 0},
      {" 12", false, 0},
      {"12 ", false, 0},
      {"+12", false, 0},
      {"-1", false, 0},
      {"12abc", false, 0},
      {"1e3", false, 0},
  };
  for (const auto& c : cases) {
    // No case expects 7, so a parser that reports success without storing a value is caught.
    uint64_t value = 7;
    EXPECT_EQ(parseHttpDecimal(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// The start is enough: "bytes 12" passes without an end or total. The unit must be lower-case with
// exactly one space after it, and 5000000000 needs more than 32 bits.
TEST(HttpText, ContentRangeStartOfAResume) {
  const struct {
    const char* text;
    bool ok;
    uint64_t first;
  } cases[] = {
      {"bytes 400000-999999/1000000", true, 400000},
      {"bytes 0-0/1", true, 0},
      {"bytes 12", true, 12},
      {"bytes 5000000000-5000000001/6000000000", true, 5000000000ull},
      {"bytes */1000000", false, 0},
      {"Bytes 1-2/3", false, 0},
      {"bytes  1-2/3", false, 0},
      {"bytes=1-2/3", false, 0},
      {"bytes ", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    uint64_t first = 7;
    EXPECT_EQ(contentRangeStart(c.text, first), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(first, c.first) << c.text;
    }
  }
}

// The shield is not running in the tests, so every request to its address fails at once
// with 1225: a download that gets as far as a request says so.
TEST(Download, TemporaryFileDecidesWhetherARequestIsNeeded) {
  openHttpSession();
  TempDir dir;
  ScopedBaseDir base(dir.path());
  LauncherSettings settings;
  settings.host = shieldLocalAddressW;
  const std::string five = "hello";
  const struct {
    std::string content;  // of the file
    bool hasTemp;
    std::string temp;     // what the temporary file holds before
    bool ok;
    uint64_t tempAfter;   // size of the temporary file after
    int64_t lastProgress;  // -1: nothing reported
  } cases[] = {
      {five, true, five, true, 5, 5},                // complete and right: no request
      {"", true, "", true, 0, -1},                   // empty content, empty temporary file
      {"", false, "", true, 0, -1},                  // created, then found complete
      {five, true, "0123456789", false, 0, 0},       // too long: emptied, then requested
      {five, true, "hellO", false, 0, 0},            // complete but wrong: emptied, requested
      {five, true, "hel", false, 3, 3},              // a prefix stays for the next attempt
      {five, true, "", false, 0, -1},
  };
  for (const auto& c : cases) {
    const ManifestFile e =
        makeManifestFile(sha256Hex(c.content.data(), c.content.size()), c.content.size(), "-", "sub/file.bin");
    const std::wstring temp = dir.file(L"case.kvdl");
    // The cases share one name, so what the last one left must go first; otherwise hasTemp false
    // would not mean a missing file.
    DeleteFileW(temp.c_str());
    if (c.hasTemp) {
      ASSERT_TRUE(writeBytes(temp, c.temp));
    }
    std::vector<uint64_t> reports;
    // Size and digest in e decide: against "hello", "hellO" has the right 5 bytes but another
    // digest and is emptied, while "hel" is merely short and keeps its 3.
    const TransferResult r = downloadFile(settings, e, temp, nullptr, [&](uint64_t n) { reports.push_back(n); });
    EXPECT_EQ(r.done(), c.ok) << c.temp << ": " << r.text;
    if (!c.ok) {
      EXPECT_EQ(r.text.compare(0, 14, "request: 1225 "), 0) << c.temp << ": " << r.text;
      EXPECT_EQ(r.outcome, TransferOutcome::Transport);
      EXPECT_EQ(r.systemError, 1225u);
    }
    EXPECT_EQ(readBytes(temp).size(), c.tempAfter) << c.temp;
    // The last report has to agree with the file: emptying it takes progress back to 0. The cast
    // lets -1 stand for a callback that was not called.
    EXPECT_EQ(reports.empty() ? -1 : static_cast<int64_t>(reports.back()), c.lastProgress) << c.temp;
  }
}

TEST(Download, TemporaryFileThatCannotBeOpened) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  LauncherSettings settings;
  settings.host = shieldLocalAddressW;
  ManifestFile e;
  e.sha256 = sha256Hex("", 0);
  e.size = 10;
  const std::wstring held = dir.file(L"held.kvdl");
  ASSERT_TRUE(writeBytes(held, "01234"));
  // Another download of the same content has it open.
  UniqueHandle other = openFile(held.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_TRUE(other.valid());
  // 3 means the path was not found, as downloadFile does not create the folder "missing". 32 is a
  // sharing violation: the handle in other lets further ones read but not write.
  const std::pair<std::wstring, const char*> cases[] = {
      {dir.file(L"missing\\x.kvdl"), "open temp file: 3 "},
      {held, "open temp file: 32 "},
  };
  for (const auto& c : cases) {
    const TransferResult r = downloadFile(settings, e, c.first, nullptr, DownloadProgress());
    EXPECT_EQ(r.outcome, TransferOutcome::LocalError);
    EXPECT_EQ(r.text.compare(0, strlen(c.second), c.second), 0) << r.text;
  }
  EXPECT_EQ(readBytes(held), "01234");
}

TEST(Download, TemporaryFileNames) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  // Sixteen a's followed by b's show the cut: the second name takes exactly the first 16 digits.
  const ManifestFile e = makeManifestFile(std::string(16, 'a') + std::string(48, 'b'), 0, "-", "Data/Sub/x.bin");
  EXPECT_EQ(downloadTempPath(e, false), dir.path() + L"\\Data\\Sub\\x.bin.kvdl");
  EXPECT_EQ(downloadTempPath(e, true), dir.path() + L"\\KVRes_aaaaaaaaaaaaaaaa.kvdl");
}
