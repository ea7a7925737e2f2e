#include <gtest/gtest.h>
#include <windows.h>

#include <regex>

#include "base/log.h"
#include "base/process.h"
#include "support/test_support.h"

// The log opens once per process, so one test covers a fresh log end to end.
TEST(Log, FreshLogLineFormatAndCut) {
  TempDir dir;
  ScopedBaseDir base(dir.path());
  openLog();
  logPrintf("hello %d", 42);
  logLine(std::string(5000, 'z'));
  logPrintf("%s", std::string(5000, 'q').c_str());

  const std::string text = readBytes(dir.file(L"Log\\KVLauncher.log"));
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  std::regex line(R"((\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[\d+\] )(.*)\r)");
  std::vector<std::string> messages;
  size_t pos = 3;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    std::smatch m;
    std::string one = text.substr(pos, end - pos);
    ASSERT_TRUE(std::regex_match(one, m, line)) << one.substr(0, 80);
    EXPECT_EQ(m[1].str().find("[" + std::to_string(GetCurrentProcessId()) + "]") != std::string::npos, true);
    messages.push_back(m[2].str());
    pos = end + 1;
  }
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "hello 42");
  EXPECT_EQ(messages[1], std::string(5000, 'z'));  // logLine writes what it is given
  EXPECT_EQ(messages[2], std::string(4095, 'q'));  // logPrintf cuts at 4095 bytes
}
