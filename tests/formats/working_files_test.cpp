#include <gtest/gtest.h>

#include "formats/working_files.h"

TEST(WorkingFiles, Table) {
  struct Case { std::string key; bool working; };
  const Case cases[] = {
      {"kvres0.pak", true},           {"kvres12.pak", true},         {"kvresx.pak", true},
      {"kvres.idx", true},            {"kvres.idx.tmp", true},       {"kvres_0123456789abcdef.kvdl", true},
      {"kvres_0123456789abcdefp.kvdl", true}, {"data/x.bin.kvdl", true}, {"data/x.bin.kvpart", true},
      {"data/x.bin.kvctl", true},     {"ini/kvlauncher.cache", true}, {"ini/kvlauncher.cache.tmp", true},
      {"ini/kvlauncher.release", true}, {"ini/kvlauncher.release.tmp", true},
      {"log/kvlauncher.log", true},   {"log/kvlauncher.log.1", true}, {"kvlauncher.exe.new", true},
      {"kvlauncher.exe.old", true},
      // beside them, ordinary names
      {"data/kvres0.pak", false},     {"kvres0.pak.bak", false},     {"kvres.idx2", false},
      {"kvstd.idx", false},           {"kvlauncher.exe", false},     {"data/x.kvdlx", false},
      {"ini/kvlauncher.cache2", false}, {"log/other.log", false},    {"log/kvlauncher.log.2", false},
      {"data/kvlauncher.exe.new", false}, {"kvlauncher.ini", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isLauncherWorkingFile(c.key, "kvlauncher.exe"), c.working) << c.key;
}

TEST(WorkingFiles, TheRunningExeGivesItsOwnNames) {
  EXPECT_TRUE(isLauncherWorkingFile("launcher2.exe.new", "launcher2.exe"));
  EXPECT_FALSE(isLauncherWorkingFile("kvlauncher.exe.new", "launcher2.exe"));
  EXPECT_FALSE(isLauncherWorkingFile(".new", ""));
}
