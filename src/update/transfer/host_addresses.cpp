/*
 * Resolves a host name to its IPv4 and IPv6 addresses, and tells which address a WinHTTP request
 * is connected to. Both answers pass through addressOf and so have the same form, the raw address
 * bytes without port or family, which makes them comparable. resolveHost starts Winsock itself
 * before its first lookup.
 */
#include "update/transfer/host_addresses.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers: WINHTTP_CONNECTION_INFO is declared only with them.
#include <winhttp.h>

#include <mutex>

#include "base/wintext.h"

namespace {

std::once_flag winsockOnce;

// An IPv4 or IPv6 socket address as its bytes; false for any other kind.
bool addressOf(const sockaddr* at, size_t length, ResolvedAddress& address) {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  // The length is tested before the cast, so no bytes past a short address are read.
  if (at->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    bytes = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(at)->sin_addr);
    size = 4;
  } else if (at->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    bytes = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(at)->sin6_addr);
    size = 16;
  }
  if (!bytes) return false;
  address.bytes.assign(bytes, bytes + size);
  return true;
}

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
  // One socket type, since getaddrinfo would otherwise list an address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int code = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (code != 0) {
    error = "name not resolved: " + errorText(static_cast<DWORD>(code));
    return false;
  }
  for (const addrinfo* a = found; a; a = a->ai_next) {
    ResolvedAddress address;
    // Copies the bytes, so the result outlives freeaddrinfo; addresses of other families are
    // skipped.
    if (addressOf(a->ai_addr, a->ai_addrlen, address)) addresses.push_back(std::move(address));
  }
  freeaddrinfo(found);
  if (addresses.empty()) error = "name not resolved: no IPv4 or IPv6 address";
  return !addresses.empty();
}

bool connectedAddress(void* request, ResolvedAddress& address, std::string& error) {
  WINHTTP_CONNECTION_INFO info = {};
  info.cbSize = sizeof info;
  DWORD size = sizeof info;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_CONNECTION_INFO, &info, &size)) {
    error = errorText(GetLastError());
    return false;
  }
  // RemoteAddress is a SOCKADDR_STORAGE, large enough for either kind, so here only the family can
  // make addressOf fail.
  if (!addressOf(reinterpret_cast<const sockaddr*>(&info.RemoteAddress), sizeof info.RemoteAddress, address)) {
    error = "an address of family " + std::to_string(info.RemoteAddress.ss_family);
    return false;
  }
  return true;
}
