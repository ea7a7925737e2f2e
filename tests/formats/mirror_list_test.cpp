/*
 * Feeds parseMirrorList one setting text at a time and compares both of its results: the mirrors
 * taken, in the order listed, and one message for each refused entry. Commas, spaces and tabs
 * separate entries, and blank ones vanish without a message. A bad entry does not spoil its
 * neighbours.
 */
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
      {"http://a.example.com", {}, {"'http://a.example.com': no scheme: write host[:port]"}},
      {"a.example.com/blob", {}, {"'a.example.com/blob': no path: write host[:port]"}},
      {"a.example.com\\x", {}, {"'a.example.com\\x': no path: write host[:port]"}},
      {"user:pw@a.example.com", {}, {"'user:pw@a.example.com': no user name: write host[:port]"}},
      {"[::1]:80", {}, {"'[::1]:80': IPv6 is not supported"}},
      {"a.example.com%2f", {}, {"'a.example.com%2f': not a host name"}},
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
