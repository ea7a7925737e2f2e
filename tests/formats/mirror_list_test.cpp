#include "formats/mirror_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(MirrorList, TakesHostsAndPortsAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::vector<std::string> taken;  // mirrorName of each
    std::vector<std::string> refused;
  } cases[] = {
      {"", {}, {}},
      {" , ,\t", {}, {}},
      {"a.example.com", {"a.example.com:80"}, {}},
      {"A.Example.COM:8080, 10.0.0.7:81\tcdn-2.example.net", {"a.example.com:8080", "10.0.0.7:81", "cdn-2.example.net:80"}, {}},
      {"http://a.example.com", {}, {"'http://a.example.com': plain HTTP takes no scheme: write host[:port][/path/] or https://host[:port][/path/]"}},
      {"a.example.com/blob", {"a.example.com:80/blob/"}, {}},
      {"a.example.com\\x", {}, {"'a.example.com\\x': no backslash: a path is written with /"}},
      {"user:pw@a.example.com", {}, {"'user:pw@a.example.com': no user name: write host[:port][/path/] or https://host[:port][/path/]"}},
      {"[::1]:80", {}, {"'[::1]:80': IPv6 is not supported"}},
      {"a.example.com%2f", {}, {"'a.example.com%2f': no percent escapes"}},
      {"a.example.com:0", {}, {"'a.example.com:0': the port must be a number from 1 to 65535"}},
      {"a.example.com:65536", {}, {"'a.example.com:65536': the port must be a number from 1 to 65535"}},
      {"a.example.com:", {}, {"'a.example.com:': the port must be a number from 1 to 65535"}},
      {"a.example.com:8o", {}, {"'a.example.com:8o': the port must be a number from 1 to 65535"}},
      {"a.example.com:1:2", {}, {"'a.example.com:1:2': the port must be a number from 1 to 65535"}},
      {"a.example.com:65535", {"a.example.com:65535"}, {}},
      {":80", {}, {"':80': no host"}},
      {"256.1.1.1", {}, {"'256.1.1.1': not a host name or IPv4 address"}},
      {"1.2.3", {}, {"'1.2.3': not a host name or IPv4 address"}},
      {"01.2.3.4", {}, {"'01.2.3.4': not a host name or IPv4 address"}},
      {"-a.example.com", {}, {"'-a.example.com': not a host name or IPv4 address"}},
      {"a..example.com", {}, {"'a..example.com': not a host name or IPv4 address"}},
      {"a_b.example.com", {}, {"'a_b.example.com': not a host name or IPv4 address"}},
      {"example.123", {}, {"'example.123': not a host name or IPv4 address"}},
      {"a.example.com,A.EXAMPLE.com:80", {"a.example.com:80"}, {"'A.EXAMPLE.com:80': listed twice"}},
      {"a.example.com:81,a.example.com:82", {"a.example.com:81", "a.example.com:82"}, {}},
      {"127.0.0.2:14700,127.0.0.1", {"127.0.0.1:80"}, {"'127.0.0.2:14700': the game shield's local address is not a mirror"}},
      {"caf\xc3\xa9.example.com", {}, {"'caf??.example.com': only printable ASCII is allowed"}},
      {"a\x01" "b", {}, {"'a?b': only printable ASCII is allowed"}},
  };
  for (const Case& c : cases) {
    const MirrorList list = parseMirrorList(c.text, "127.0.0.2");
    std::vector<std::string> taken;
    for (const MirrorAddress& m : list.mirrors) taken.push_back(mirrorName(m));
    EXPECT_EQ(taken, c.taken) << c.text;
    EXPECT_EQ(list.refused, c.refused) << c.text;
  }
}

TEST(MirrorList, KeepsAtMostSixteenAndNamesTheRest) {
  std::string text;
  // The blank after the last name must not count as a nineteenth entry.
  for (int i = 1; i <= 18; ++i) text += "m" + std::to_string(i) + ".example.com ";
  const MirrorList list = parseMirrorList(text, "127.0.0.2");
  // Stops the test here on a wrong count, since back() on an empty vector is undefined.
  ASSERT_EQ(list.mirrors.size(), kMaxMirrors);
  EXPECT_EQ(list.mirrors.back().host, "m16.example.com");
  // Entries past the limit are refused one by one, so each surplus name shows up in a message of
  // its own.
  EXPECT_EQ(list.refused, (std::vector<std::string>{"'m17.example.com': more than 16 mirrors",
                                                    "'m18.example.com': more than 16 mirrors"}));
}

// Schemes and base paths as operators write them: a CDN folder, an object store bucket.
TEST(MirrorList, TakesHttpsAndBasePathsAndRefusesUncleanOnes) {
  const std::string forms = "write host[:port][/path/] or https://host[:port][/path/]";
  struct Case {
    const char* entry;
    const char* taken;  // mirrorName, or null when refused
    std::string why;
  } cases[] = {
      {"cdn.example.com/game/live/", "cdn.example.com:80/game/live/", ""},
      {"cdn.example.com/game/live", "cdn.example.com:80/game/live/", ""},
      {"cdn.example.com/", "cdn.example.com:80", ""},
      {"cdn.example.com:8080/Game_1/v-2.0~x/", "cdn.example.com:8080/Game_1/v-2.0~x/", ""},
      {"https://bucket.s3.example.com/kv-release/live/", "https://bucket.s3.example.com:443/kv-release/live/", ""},
      {"HTTPS://Bucket.Example.com:8443", "https://bucket.example.com:8443", ""},
      {"https://10.0.0.7/x/", "https://10.0.0.7:443/x/", ""},
      {"ftp://cdn.example.com/", nullptr, "the scheme must be https:// or none: " + forms},
      {"http://cdn.example.com/game/", nullptr, "plain HTTP takes no scheme: " + forms},
      {"https://", nullptr, "no host"},
      {"https:///game/", nullptr, "no host"},
      {"https://user@cdn.example.com/", nullptr, "no user name: " + forms},
      {"cdn.example.com/game/../etc/", nullptr, "the path may not have . or .. segments"},
      {"cdn.example.com/..", nullptr, "the path may not have . or .. segments"},
      {"cdn.example.com/./game/", nullptr, "the path may not have . or .. segments"},
      {"cdn.example.com/.../", nullptr, "the path may not have . or .. segments"},
      {"cdn.example.com/%2e%2e/", nullptr, "no percent escapes"},
      {"cdn.example.com/game%2Flive/", nullptr, "no percent escapes"},
      {"cdn.example.com//game/", nullptr, "the path has an empty segment (//)"},
      {"cdn.example.com/game//", nullptr, "the path has an empty segment (//)"},
      {"cdn.example.com/game/?x=1", nullptr, "no query or fragment"},
      {"cdn.example.com/game/#top", nullptr, "no query or fragment"},
      {"cdn.example.com/ga\x7fme/", nullptr, "only printable ASCII is allowed"},
      {"cdn.example.com/ga\rme/", nullptr, "only printable ASCII is allowed"},
      {"cdn.example.com/ga:me/", nullptr, "the path may hold only letters, digits and - . _ ~"},
      {"cdn.example.com/a\"b/", nullptr, "the path may hold only letters, digits and - . _ ~"},
      {"cdn.example.com:80x/game/", nullptr, "the port must be a number from 1 to 65535"},
      {"/game/live/", nullptr, "no host"},
  };
  for (const Case& c : cases) {
    const MirrorList list = parseMirrorList(c.entry, "127.0.0.2");
    if (c.taken) {
      ASSERT_EQ(list.mirrors.size(), 1u) << c.entry;
      EXPECT_EQ(mirrorName(list.mirrors[0]), c.taken) << c.entry;
      EXPECT_TRUE(list.refused.empty()) << c.entry;
    } else {
      EXPECT_TRUE(list.mirrors.empty()) << c.entry;
      ASSERT_EQ(list.refused.size(), 1u) << c.entry;
      EXPECT_EQ(list.refused[0].substr(list.refused[0].size() - c.why.size() - 3), "': " + c.why) << c.entry;
    }
  }
}

TEST(MirrorList, PathsAreBounded) {
  const std::string segment(49, 'a');
  const std::string longest = "/" + segment + "/" + segment + "/" + segment + "/" + segment.substr(1) + "/";
  ASSERT_EQ(longest.size(), kMaxMirrorPath);
  const MirrorList taken = parseMirrorList("cdn.example.com" + longest, "");
  ASSERT_EQ(taken.mirrors.size(), 1u);
  EXPECT_EQ(taken.mirrors[0].basePath, longest);
  // The final '/' that is added counts: a name must read back as the same mirror.
  for (const std::string& path : {longest + "b/", longest.substr(0, 199) + "b"}) {
    const MirrorList refused = parseMirrorList("cdn.example.com" + path, "");
    EXPECT_TRUE(refused.mirrors.empty()) << path;
    ASSERT_EQ(refused.refused.size(), 1u);
    EXPECT_NE(refused.refused[0].find("the path is longer than 200 characters"), std::string::npos);
  }
}

// Numbers that resolvers read as an address, spelled other than a.b.c.d: each could be the
// shield's address in disguise, so none is a host name.
TEST(MirrorList, RefusesAddressesInDisguise) {
  const char* disguised[] = {"0x7f000002", "0X7F000002:8080", "2130706434", "127.1", "127.0.2", "0177.0.0.2",
                             "0x7f.0.0.2", "127.0.0.0x2", "0x7f.0x0.0x0.0x2", "https://0x7f000002/x/",
                             "0x", "127.0.0.02", "017700000002"};
  for (const char* entry : disguised) {
    const MirrorList list = parseMirrorList(entry, "127.0.0.2");
    EXPECT_TRUE(list.mirrors.empty()) << entry;
    ASSERT_EQ(list.refused.size(), 1u) << entry;
    EXPECT_EQ(list.refused[0], "'" + std::string(entry) + "': not a host name or IPv4 address") << entry;
  }
  const MirrorList v6 = parseMirrorList("[::ffff:127.0.0.2]:80", "127.0.0.2");
  EXPECT_EQ(v6.refused, std::vector<std::string>{"'[::ffff:127.0.0.2]:80': IPv6 is not supported"});
  // Names that only start like a number are names; where they point is checked once resolved.
  const MirrorList names = parseMirrorList("0x7f.example.com 0xcafe-cdn.example.com", "127.0.0.2");
  EXPECT_EQ(names.mirrors.size(), 2u);
  const MirrorList shield = parseMirrorList("https://127.0.0.2/game/", "127.0.0.2");
  EXPECT_EQ(shield.refused,
            std::vector<std::string>{"'https://127.0.0.2/game/': the game shield's local address is not a mirror"});
}

TEST(MirrorList, RefusesNamesThatResolveToTheShieldOrThisMachine) {
  const auto v4 = [](uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return ResolvedAddress{{a, b, c, d}}; };
  const auto v6 = [](std::vector<uint8_t> tail) {
    std::vector<uint8_t> bytes(16 - tail.size(), 0);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return ResolvedAddress{bytes};
  };
  struct Case {
    std::vector<ResolvedAddress> addresses;
    bool patchLocal;
    std::string why;
  } cases[] = {
      {{v4(203, 0, 113, 7)}, false, ""},
      {{v4(203, 0, 113, 7), v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})}, false, ""},
      {{v4(127, 0, 0, 2)}, true, "resolves to 127.0.0.2, the game shield's local address"},
      {{v4(203, 0, 113, 7), v4(127, 0, 0, 2)}, false, "resolves to 127.0.0.2, the game shield's local address"},
      {{v6({0xff, 0xff, 127, 0, 0, 2})}, true, "resolves to 0:0:0:0:0:ffff:7f00:2, the game shield's local address"},
      {{v6({127, 0, 0, 2})}, true, "resolves to 0:0:0:0:0:0:7f00:2, the game shield's local address"},
      {{v4(127, 0, 0, 1)}, true, ""},
      {{v4(127, 0, 0, 1)}, false, "resolves to 127.0.0.1, this machine, while the patch server is elsewhere"},
      {{v4(203, 0, 113, 7), v4(127, 9, 9, 9)}, false,
       "resolves to 127.9.9.9, this machine, while the patch server is elsewhere"},
      {{v4(0, 0, 0, 0)}, false, "resolves to 0.0.0.0, this machine, while the patch server is elsewhere"},
      {{v6({1})}, false, "resolves to 0:0:0:0:0:0:0:1, this machine, while the patch server is elsewhere"},
      {{v6({})}, false, "resolves to 0:0:0:0:0:0:0:0, this machine, while the patch server is elsewhere"},
      {{v6({0xff, 0xff, 127, 0, 0, 1})}, false,
       "resolves to 0:0:0:0:0:ffff:7f00:1, this machine, while the patch server is elsewhere"},
      {{v6({0xff, 0xff, 203, 0, 113, 7})}, false, ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const ResolvedAddress& a : c.addresses) shown += addressText(a) + " ";
    EXPECT_EQ(refusedAddress(c.addresses, "127.0.0.2", c.patchLocal), c.why) << shown;
  }
}
