// The stand-in game client that other tests rely on: its builds, its record, its hold.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/wintext.h"
#include "support/standin_process.h"
#include "support/test_support.h"

// The markers are looked for as plain bytes in the program file. Neither marker contains the
// other, so each search answers for itself.
TEST(StandinClient, MarkersOnlyInTheBuildsAskedFor) {
  struct Case {
    const wchar_t* sub;
    bool pack, path;
  };
  const Case cases[] = {
      {L"", false, false},
      {L"standin-vfs", true, false},
      {L"standin-path", false, true},
      {L"standin-vfs-path", true, true},
  };
  for (const Case& c : cases) {
    const std::string exe = readBytes(standinBuildPath(c.sub));
    // An empty read would pass the rows that expect no marker, so the size is checked first.
    ASSERT_GT(exe.size(), 1000u) << wideToUtf8(standinBuildPath(c.sub));
    EXPECT_EQ(exe.find("KVVFS-1") != std::string::npos, c.pack) << wideToUtf8(c.sub);
    EXPECT_EQ(exe.find("KVPATH-1") != std::string::npos, c.path) << wideToUtf8(c.sub);
  }
}

TEST(StandinClient, RecordsEachStart) {
  TempDir dir;
  const std::wstring exe = copyStandinTo(dir.path());
  ASSERT_FALSE(exe.empty());
  {
    // This client has ended before the next one starts, which fixes the order of the two lines in
    // the record.
    ChildProcess plain(exe, L"one \"two words\"");
    EXPECT_EQ(plain.waitExit(), 0u);
  }
  // A child receives a copy of the environment when it is created, so the variable can be removed
  // right after that without changing what the child sees.
  SetEnvironmentVariableW(L"KVLAUNCHER_RELAUNCH", L"abc");
  ChildProcess marked(exe, L"--exit-code=3");
  SetEnvironmentVariableW(L"KVLAUNCHER_RELAUNCH", nullptr);
  EXPECT_EQ(marked.waitExit(), 3u);

  const std::string cwd = wideToUtf8(dir.path());
  const std::string line = wideToUtf8(L"\"" + exe + L"\" ");  // pids vary: the rest is compared
  const std::string record = readBytes(dir.file(L"standin-started.txt"));
  const size_t split = record.find("\r\n");
  ASSERT_NE(split, std::string::npos) << record;
  // The first part loses its line end in the split while the second keeps it, which is why only
  // the second expected text ends in one.
  const std::string first = record.substr(0, split), second = record.substr(split + 2);
  EXPECT_NE(first.find("\tcwd=" + cwd + "\trelaunch=<unset>\tcmdline=" + line + "one \"two words\""),
            std::string::npos)
      << first;
  EXPECT_NE(second.find("\tcwd=" + cwd + "\trelaunch=abc\tcmdline=" + line + "--exit-code=3\r\n"), std::string::npos)
      << second;
  // The first line end is also the end of the text, so the two starts left exactly two lines.
  EXPECT_EQ(second.find("\r\n"), second.size() - 2);
  // Searching backwards from position 0 can match only at the very beginning, which makes this a
  // test for a prefix.
  EXPECT_EQ(first.rfind("pid=", 0), 0u);
}

TEST(StandinClient, KeepsRunningWhileTold) {
  TempDir dir;
  const std::wstring exe = copyStandinTo(dir.path());
  ASSERT_FALSE(exe.empty());
  const std::wstring hold = dir.file(L"standin-hold.txt");
  const std::wstring flag = dir.file(L"done.flag");
  struct Case {
    const wchar_t* arguments;
    bool useHoldFile;
  };
  const Case cases[] = {{L"", true}, {L"--run-until=done.flag", false}, {L"--run-seconds=600", false}};
  for (const Case& c : cases) {
    DeleteFileW(flag.c_str());
    // A record left from the previous round would end the poll below before the new client has
    // started.
    DeleteFileW(dir.file(L"standin-started.txt").c_str());
    if (c.useHoldFile) {
      // The file must exist before the client starts, or the client could find no reason to stay
      // and end at once.
      ASSERT_TRUE(writeBytes(hold, ""));
    }
    ChildProcess client(exe, c.arguments);
    // Waiting for the record first keeps a slow start from being mistaken for a client that stays.
    ASSERT_TRUE(pollUntil([&] { return fileExists(dir.file(L"standin-started.txt")); }));
    // Here running out of time is the success: STILL_ACTIVE says that the client had not ended by
    // then.
    EXPECT_EQ(client.waitExit(300), static_cast<DWORD>(STILL_ACTIVE)) << wideToUtf8(c.arguments);
    if (c.useHoldFile) {
      DeleteFileW(hold.c_str());
      EXPECT_EQ(client.waitExit(), 0u);
    } else if (wcsstr(c.arguments, L"run-until")) {
      ASSERT_TRUE(writeBytes(flag, ""));
      EXPECT_EQ(client.waitExit(), 0u);
    }
    // The timed run is simply killed.
  }
}

TEST(StandinClient, RecordsWhatItFoundAtItsStartAndWhenItEnded) {
  TempDir dir;
  const std::wstring exe = copyStandinTo(dir.path());
  ASSERT_FALSE(exe.empty());
  ASSERT_TRUE(writeBytes(dir.file(L"AutopatchOption.opt"), "0\r\n2\r\n"));
  CreateDirectoryW(dir.file(L"Ini").c_str(), nullptr);
  ASSERT_TRUE(writeBytes(dir.file(L"Ini\\KVGraphics.ini"), "[Language]\r\nLocale=zh-HK\r\n[Graphics]\r\nTextCodePage=936\r\n"));
  CreateDirectoryW(dir.file(L"sub").c_str(), nullptr);
  ASSERT_TRUE(writeBytes(dir.file(L"sub\\a b.txt"), "ab\x01"));
  // The list is split at semicolons only: the blank in the first name stays, and the empty piece
  // between the two semicolons must leave no entry.
  SetEnvironmentVariableW(L"KV_STANDIN_SNAPSHOT", L"sub\\a b.txt;;missing.txt");
  ChildProcess client(exe, L"one \"two words\"");
  SetEnvironmentVariableW(L"KV_STANDIN_SNAPSHOT", nullptr);
  EXPECT_EQ(client.waitExit(), 0u);
  const std::string record = readBytes(dir.file(L"standin-record.jsonl"));
  // A backslash is doubled inside a JSON string, so the path has to be written that way before it
  // can be found in the record.
  const std::string exeJson = [&] {
    std::string out;
    for (char c : wideToUtf8(exe)) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
  }();
  // File contents appear as two hex digits per byte: "0", return, newline is 300d0a, and the three
  // bytes of "a b.txt" are 616201. A file that does not exist and a setting that is not there are
  // both null.
  const std::string expected[] = {
      "\"argv\": [\"" + exeJson + "\", \"one\", \"two words\"]",
      "\"relaunch\": null",
      "\"options\": \"300d0a320d0a\"",
      "\"locale\": \"zh-HK\", \"textCodePage\": \"936\", \"textTraditional\": null",
      "\"snapshots\": {\"sub\\\\a b.txt\": \"616201\", \"missing.txt\": null}}\n",
  };
  for (const std::string& part : expected) EXPECT_NE(record.find(part), std::string::npos) << part << "\n" << record;
  // The record must begin with the id of this very process, which the file written at the end
  // repeats.
  EXPECT_EQ(record.rfind("{\"pid\": " + std::to_string(client.id()) + ", ", 0), 0u) << record;
  EXPECT_EQ(readBytes(dir.file(L"standin-ended.txt")), "pid=" + std::to_string(client.id()) + "\r\n");
}
