/*
 * Checks how the launcher recognises its own working files by name alone: packs, index, download
 * temporaries, caches, logs, the staging folder and a replaced exe. Keys are lower-case relative
 * paths with forward slashes. isLauncherWorkingFile answers yes or no, while downloadTempName also
 * takes a download's temporary name apart into its kind and owner.
 */
#include <gtest/gtest.h>

#include "formats/working_files.h"

// The second half holds near misses, which matter as much as the hits: an ordinary file must not
// be taken for the launcher's. Pack, index and exe names count only at the top level, the download
// endings in any folder. A stage path must match a whole folder name, so ini/kvstage2 and
// ini/kvstagex/a do not count.
TEST(WorkingFiles, Table) {
  struct Case { std::string key; bool working; };
  const Case cases[] = {
      {"kvres0.pak", true},           {"kvres12.pak", true},         {"kvresx.pak", true},
      {"kvres.idx", true},            {"kvres.idx.tmp", true},       {"kvres_0123456789abcdef.kvdl", true},
      {"kvres_0123456789abcdefp.kvdl", true}, {"data/x.bin.kvdl", true}, {"data/x.bin.kvpart", true},
      {"data/x.bin.kvctl", true},     {"data/x.bin.kvctl.tmp", true}, {"ini/kvlauncher.cache", true},
      {"ini/kvlauncher.cache.tmp", true},
      {"ini/kvlauncher.release", true}, {"ini/kvlauncher.release.tmp", true}, {"ini/kvlauncher.swept", true},
      {"log/kvlauncher.log", true},   {"log/kvlauncher.log.1", true}, {"kvlauncher.exe.new", true},
      {"kvlauncher.exe.old", true},   {"ini/kvstage", true},          {"ini/kvstage/x.txt", true},
      {"ini/kvstage/sub/y", true},
      // beside them, ordinary names
      {"data/kvres0.pak", false},     {"kvres0.pak.bak", false},     {"kvres.idx2", false},
      {"kvstd.idx", false},           {"kvlauncher.exe", false},     {"data/x.kvdlx", false},
      {"ini/kvlauncher.cache2", false}, {"log/other.log", false},    {"log/kvlauncher.log.2", false},
      {"data/kvlauncher.exe.new", false}, {"kvlauncher.ini", false}, {"data/x.bin.tmp", false},
      {"ini/kvstage2", false},        {"ini/kvstagex/a", false},     {"data/ini/kvstage/a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isLauncherWorkingFile(c.key, "kvlauncher.exe"), c.working) << c.key;
}

TEST(WorkingFiles, TheRunningExeGivesItsOwnNames) {
  EXPECT_TRUE(isLauncherWorkingFile("launcher2.exe.new", "launcher2.exe"));
  EXPECT_FALSE(isLauncherWorkingFile("kvlauncher.exe.new", "launcher2.exe"));
  // With no exe name, the bare ending must not match as an empty name plus ".new".
  EXPECT_FALSE(isLauncherWorkingFile(".new", ""));
}

TEST(WorkingFiles, DownloadTempNamesTellTheirOwner) {
  using Kind = DownloadTempName::Kind;
  struct Case { std::string key; Kind kind; bool packed; std::string owner; };
  const Case cases[] = {
      {"data/x.bin.kvdl", Kind::Whole, false, "data/x.bin"},
      {"data/x.bin.kvpart", Kind::Parts, false, "data/x.bin"},
      {"data/x.bin.kvctl", Kind::Control, false, "data/x.bin"},
      {"top.kvctl", Kind::Control, false, "top"},
      {"kvres_0123456789abcdef.kvdl", Kind::Whole, true, "0123456789abcdef"},
      {"kvres_0123456789abcdefp.kvdl", Kind::Parts, true, "0123456789abcdef"},
      {"kvres_0123456789abcdefp.kvctl", Kind::Control, true, "0123456789abcdef"},
      // a control file's temporary, left by a kill while it was written
      {"data/x.bin.kvctl.tmp", Kind::ControlScratch, false, "data/x.bin"},
      {"kvres_0123456789abcdefp.kvctl.tmp", Kind::ControlScratch, true, "0123456789abcdef"},
      // not the packs' names: taken as beside a loose file of that name
      {"kvres_0123456789abcdexp.kvctl", Kind::Control, false, "kvres_0123456789abcdexp"},
      {"kvres_0123456789abcdp.kvdl", Kind::Whole, false, "kvres_0123456789abcdp"},
      {"data/kvres_0123456789abcdef.kvdl", Kind::Whole, false, "data/kvres_0123456789abcdef"},
      // no download's
      {"data/x.bin", Kind::None, false, ""},  {"data/.kvpart", Kind::None, false, ""},
      {".kvctl", Kind::None, false, ""},      {"data/x.kvdlx", Kind::None, false, ""},
  };
  for (const Case& c : cases) {
    const DownloadTempName name = downloadTempName(c.key);
    EXPECT_EQ(name.kind, c.kind) << c.key;
    EXPECT_EQ(name.packed, c.packed) << c.key;
    EXPECT_EQ(name.owner, c.owner) << c.key;
  }
}
