// The [Server] Mirrors value: download mirrors as "host[:port][/path/]" (plain HTTP) or
// "https://host[:port][/path/]" entries separated by commas or blanks. A host is a DNS name
// or a canonical dotted IPv4 address (no other spelling of a number, no IPv6); a path is a
// clean absolute folder (no "." or ".." segment, no percent escape, query or fragment).
// The blob with digest D is fetched from the base path + "blob/" + D. Pure; any thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr int kMirrorDefaultPort = 80;
constexpr int kMirrorSecurePort = 443;
constexpr size_t kMaxMirrors = 16;
constexpr size_t kMaxMirrorPath = 200;

struct MirrorAddress {
  std::string host;  // lower case
  int port = kMirrorDefaultPort;
  bool secure = false;        // https://
  std::string basePath = "/";  // the folder that holds "blob/": starts and ends with '/'
  bool operator==(const MirrorAddress& o) const {
    return host == o.host && port == o.port && secure == o.secure && basePath == o.basePath;
  }
};

struct MirrorList {
  std::vector<MirrorAddress> mirrors;  // in the order given, each once
  std::vector<std::string> refused;    // "'entry': why", one per entry not taken
};

// reservedHost (the game shield's relay address) is refused as a mirror: mirrors are
// reached directly, never through the relay.
MirrorList parseMirrorList(const std::string& text, const std::string& reservedHost);

// "host:port", "https://host:port", with the base path after it unless it is "/": as the
// log names a mirror, and as an entry reads back.
std::string mirrorName(const MirrorAddress& mirror);

// An address a mirror's name resolved to: 4 bytes (IPv4) or 16 (IPv6), in network order.
struct ResolvedAddress {
  std::vector<uint8_t> bytes;
};

// Why a mirror that resolved to addresses may not be used, empty when it may: any of them
// is the shield's address (dotted IPv4 text), or reaches this machine (loopback or
// unspecified, also as IPv4 inside IPv6) while the patch server is not on this machine.
std::string refusedAddress(const std::vector<ResolvedAddress>& addresses, const std::string& shieldAddress,
                           bool patchServerLocal);
// The same for one address, without the verb: "127.0.0.2, the game shield's local address".
std::string refusedBecause(const ResolvedAddress& address, const std::string& shieldAddress, bool patchServerLocal);
// Whether an address reaches this machine: 127.0.0.0/8, 0.0.0.0/8, ::1, ::, and those
// IPv4 addresses mapped into or embedded in IPv6.
bool isLocalAddress(const ResolvedAddress& address);
// "127.0.0.2" or "::1"-style text of an address, as the log shows it.
std::string addressText(const ResolvedAddress& address);
