// The [Server] Mirrors value: download mirrors as "host[:port]" entries separated by commas
// or blanks. A host is a DNS name or a dotted IPv4 address; nothing else gets through (no
// scheme, path, user name, IPv6 or percent escapes), so an entry can only ever name a
// server and a port. Pure; any thread.
#pragma once
#include <string>
#include <vector>

constexpr int kMirrorDefaultPort = 80;
constexpr size_t kMaxMirrors = 16;

struct MirrorAddress {
  std::string host;  // lower case
  int port = kMirrorDefaultPort;
  bool operator==(const MirrorAddress& o) const { return host == o.host && port == o.port; }
};

struct MirrorList {
  std::vector<MirrorAddress> mirrors;  // in the order given, each once
  std::vector<std::string> refused;    // "'entry': why", one per entry not taken
};

// reservedHost (the game shield's relay address) is refused as a mirror: mirrors are
// reached directly, never through the relay.
MirrorList parseMirrorList(const std::string& text, const std::string& reservedHost);

// "host:port", as the log names a mirror.
std::string mirrorName(const MirrorAddress& mirror);
