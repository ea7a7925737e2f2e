#include "update/transfer/host_addresses.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "base/wintext.h"

namespace {

std::once_flag winsockOnce;

}  // namespace

bool resolveHost(const std::string& host, std::vector<ResolvedAddress>& addresses, std::string& error) {
  addresses.clear();
  // Never cleaned up: the process may resolve until it exits.
  std::call_once(winsockOnce, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int code = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (code != 0) {
    error = "name not resolved: " + errorText(static_cast<DWORD>(code));
    return false;
  }
  for (const addrinfo* a = found; a; a = a->ai_next) {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
      bytes = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr);
      size = 4;
    } else if (a->ai_family == AF_INET6 && a->ai_addrlen >= sizeof(sockaddr_in6)) {
      bytes = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr);
      size = 16;
    }
    if (bytes) addresses.push_back(ResolvedAddress{std::vector<uint8_t>(bytes, bytes + size)});
  }
  freeaddrinfo(found);
  if (addresses.empty()) error = "name not resolved: no IPv4 or IPv6 address";
  return !addresses.empty();
}
