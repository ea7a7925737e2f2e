// The stand-in shield's upstream setting (compiled in from shield/).
#include "../../shield/relay_config.h"

#include <gtest/gtest.h>

TEST(StandInShieldUpstream, ItemsSetTheDefaultHostAndPerPortTargets) {
  struct Case {
    const char* text;
    bool ok;
    const char* defaultHost;
    int serverPort;  // checked when not 0
    const char* host;
    int port;
  } cases[] = {
      {"", true, "127.0.0.1", 0, "", 0},
      {"127.0.0.5", true, "127.0.0.5", 0, "", 0},
      {"14700=127.0.0.1:8080", true, "127.0.0.1", 14700, "127.0.0.1", 8080},
      {"14700=8080", true, "127.0.0.1", 14700, "", 8080},
      {"14700=localhost", true, "127.0.0.1", 14700, "localhost", 0},
      {"127.0.0.9, 80=81", true, "127.0.0.9", 80, "", 81},
      {"127.0.0.9;80=127.0.0.3:81", true, "127.0.0.9", 80, "127.0.0.3", 81},
      {"0=8080", false, "127.0.0.1", 0, "", 0},
      {"65536=8080", false, "127.0.0.1", 0, "", 0},
      {"x=8080", false, "127.0.0.1", 0, "", 0},
      {"80=70000", false, "127.0.0.1", 0, "", 0},
      {"80=host:", false, "127.0.0.1", 0, "", 0},
      {"80=:81", false, "127.0.0.1", 0, "", 0},
  };
  for (const Case& c : cases) {
    RelayConfig config;
    EXPECT_EQ(c.ok, parseUpstream(c.text, config)) << c.text;
    // Checked for refused texts too: these leave the default at 127.0.0.1.
    EXPECT_EQ(c.defaultHost, config.defaultHost) << c.text;
    if (c.serverPort) {
      // Must precede the lookups below, because operator[] would insert an empty target for a
      // missing port.
      ASSERT_EQ(1u, config.targets.count(c.serverPort)) << c.text;
      EXPECT_EQ(c.host, config.targets[c.serverPort].host) << c.text;
      EXPECT_EQ(c.port, config.targets[c.serverPort].port) << c.text;
    } else if (c.ok) {
      EXPECT_TRUE(config.targets.empty()) << c.text;
    }
  }
}
