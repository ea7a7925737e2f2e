#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/settings.h"
#include "support/log_watch.h"
#include "update/transfer/mirror_set.h"

namespace {

std::vector<std::string> names(const MirrorSet& set) {
  std::vector<std::string> out;
  for (const MirrorAddress& m : set.addresses()) out.push_back(mirrorName(m));
  return out;
}

bool logged(const std::vector<std::string>& log, const std::string& line) {
  return std::find(log.begin(), log.end(), line) != log.end();
}

}  // namespace

// The list as the run uses it: refused entries logged and left out, the download server
// (without a second name, so no probe) joined last unless listed, nothing at all without
// a usable entry.
TEST(MirrorSet, FromSettings) {
  LauncherSettings settings;
  settings.dlHost = L"DL.example.com";
  settings.dlPort = 81;
  {
    LogWatch watch;
    settings.mirrors = std::wstring(L"cdn1.example.com:8080 http://bad.example/, ") + shieldLocalAddressW;
    const auto set = MirrorSet::fromSettings(settings, nullptr);
    ASSERT_TRUE(set);
    EXPECT_EQ(names(*set), (std::vector<std::string>{"cdn1.example.com:8080", "dl.example.com:81"}));
    const std::vector<std::string> log = watch.messages();
    EXPECT_TRUE(logged(log, "KVLauncher.ini Mirrors: 'http://bad.example/': plain HTTP takes no scheme: write "
                            "host[:port][/path/] or https://host[:port][/path/]; left out"));
    EXPECT_TRUE(logged(log, "KVLauncher.ini Mirrors: '" + std::string(shieldLocalAddress) +
                                "': the game shield's local address is not a mirror; left out"));
  }
  settings.mirrors = L"dl.example.com:81, cdn1.example.com";
  auto set = MirrorSet::fromSettings(settings, nullptr);
  ASSERT_TRUE(set);
  EXPECT_EQ(names(*set), (std::vector<std::string>{"dl.example.com:81", "cdn1.example.com:80"}));

  settings.mirrors.clear();
  EXPECT_FALSE(MirrorSet::fromSettings(settings, nullptr));
  LogWatch watch;
  settings.mirrors = L"ftp://a/ b_c";
  EXPECT_FALSE(MirrorSet::fromSettings(settings, nullptr));
  EXPECT_TRUE(logged(watch.messages(), "KVLauncher.ini Mirrors: no usable mirror; files come as without it"));
}
