#include <gtest/gtest.h>

#include "base/text.h"
#include "packs/packing.h"

TEST(Packing, WhichFilesMayBePacked) {
  struct Case {
    const char* path;
    const char* flags;
    bool packable;
  };
  const Case cases[] = {
      {"textures/a.dds", "-", true},      {"launcher-news/a.png", "-", true},
      {"data.pak/readme", "-", true},     {"maps/a", "-", true},
      {"x/y.EXEC", "-", true},            {"sound/milesx/a.bin", "-", true},
      {"inis/a.txt", "-", true},          {"a.kvdev", "-", true},
      {"ini/x.txt", "-", false},          {"INI/x.txt", "-", false},
      {"Sound/Miles/a.bin", "-", false},  {"dlss/a.bin", "-", false},
      {"fsr/a", "-", false},              {"xess/a", "-", false},
      {"log/a.txt", "-", false},          {"Data/a.bin", "-", false},
      {"screenshot/a.jpg", "-", false},   {"language/en.txt", "-", false},
      {"launcher-news.txt", "-", false},  {"launcher-news", "-", false},
      {"maps/a.idx", "-", false},         {"x/y.exe", "-", false},
      {"X/Y.DLL", "-", false},            {"a.ini", "-", false},
      {"b/c.tmp", "-", false},            {"b/c.kvdl", "-", false},
      {"KVRes0.pak", "-", false},         {".kvdev", "-", false},
      {"textures/b.dds", "k", false},     {"textures/c.dds", "L", false},
  };
  for (const Case& c : cases) {
    ManifestFile f;
    f.path = c.path;
    f.key = asciiLower(c.path);
    f.flags = c.flags;
    f.keepLocal = std::string(c.flags).find('k') != std::string::npos;
    f.isLauncher = std::string(c.flags).find('L') != std::string::npos;
    EXPECT_EQ(isPackable(f), c.packable) << c.path;
  }
}
