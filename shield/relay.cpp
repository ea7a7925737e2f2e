#include "relay.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <vector>

namespace {

struct Listener {
  std::string address;
  int serverPort = 0;
  int localPort = 0;
  SOCKET sock = INVALID_SOCKET;
};

struct Connection {
  SOCKET client = INVALID_SOCKET;
  SOCKET upstream = INVALID_SOCKET;
  volatile LONG refs = 2;  // one per direction
};

const RelayConfig* config = nullptr;
CRITICAL_SECTION lock;
bool stopped = false;
std::vector<Listener*> listeners;
std::vector<Connection*> connections;

constexpr SIZE_T kThreadStack = 128 * 1024;
constexpr int kBufferSize = 64 * 1024;

bool startThread(LPTHREAD_START_ROUTINE fn, void* arg) {
  HANDLE t = CreateThread(nullptr, kThreadStack, fn, arg, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!t) return false;
  CloseHandle(t);
  return true;
}

SOCKET connectUpstream(int serverPort) {
  std::string host = config->defaultHost;
  int port = serverPort;
  auto it = config->targets.find(serverPort);
  if (it != config->targets.end()) {
    if (!it->second.host.empty()) host = it->second.host;
    if (it->second.port) port = it->second.port;
  }
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  char service[16];
  snprintf(service, sizeof service, "%d", port);
  if (getaddrinfo(host.c_str(), service, &hints, &found) != 0) return INVALID_SOCKET;
  SOCKET s = INVALID_SOCKET;
  for (addrinfo* a = found; a && s == INVALID_SOCKET; a = a->ai_next) {
    s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) continue;
    if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
      closesocket(s);
      s = INVALID_SOCKET;
    }
  }
  freeaddrinfo(found);
  if (s != INVALID_SOCKET) {
    BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  }
  return s;
}

void releaseConnection(Connection* c) {
  if (InterlockedDecrement(&c->refs) != 0) return;
  EnterCriticalSection(&lock);
  for (size_t i = 0; i < connections.size(); ++i)
    if (connections[i] == c) {
      connections.erase(connections.begin() + i);
      break;
    }
  LeaveCriticalSection(&lock);
  closesocket(c->client);
  closesocket(c->upstream);
  delete c;
}

bool sendAll(SOCKET s, const char* data, int length) {
  while (length > 0) {
    int n = send(s, data, length, 0);
    if (n <= 0) return false;
    data += n;
    length -= n;
  }
  return true;
}

// Copies from to to until from ends; a clean end is passed on as a half-close, a broken
// side breaks both.
void pump(Connection* c, SOCKET from, SOCKET to) {
  std::vector<char> buffer(kBufferSize);
  for (;;) {
    int n = recv(from, buffer.data(), kBufferSize, 0);
    if (n == 0) {
      shutdown(to, SD_SEND);
      break;
    }
    if (n < 0 || !sendAll(to, buffer.data(), n)) {
      shutdown(c->client, SD_BOTH);
      shutdown(c->upstream, SD_BOTH);
      break;
    }
  }
}

DWORD WINAPI upstreamToClient(void* arg) {
  Connection* c = static_cast<Connection*>(arg);
  pump(c, c->upstream, c->client);
  releaseConnection(c);
  return 0;
}

struct Accepted {
  SOCKET client;
  int serverPort;
};

DWORD WINAPI serveConnection(void* arg) {
  Accepted* a = static_cast<Accepted*>(arg);
  SOCKET client = a->client;
  int serverPort = a->serverPort;
  delete a;
  SOCKET up = connectUpstream(serverPort);
  if (up == INVALID_SOCKET) {
    closesocket(client);
    return 0;
  }
  Connection* c = new Connection;
  c->client = client;
  c->upstream = up;
  EnterCriticalSection(&lock);
  const bool live = !stopped;
  if (live) connections.push_back(c);
  LeaveCriticalSection(&lock);
  if (!live) {
    closesocket(client);
    closesocket(up);
    delete c;
    return 0;
  }
  if (!startThread(&upstreamToClient, c)) {
    c->refs = 1;
    releaseConnection(c);
    return 0;
  }
  pump(c, c->client, c->upstream);
  releaseConnection(c);
  return 0;
}

DWORD WINAPI acceptLoop(void* arg) {
  Listener* l = static_cast<Listener*>(arg);
  for (;;) {
    SOCKET client = accept(l->sock, nullptr, nullptr);
    if (client == INVALID_SOCKET) {
      EnterCriticalSection(&lock);
      const bool done = stopped;
      LeaveCriticalSection(&lock);
      if (done) return 0;
      const int err = WSAGetLastError();
      if (err == WSAENOTSOCK || err == WSAEINVAL) return 0;
      Sleep(10);
      continue;
    }
    Accepted* a = new Accepted{client, l->serverPort};
    if (!startThread(&serveConnection, a)) {
      closesocket(client);
      delete a;
    }
  }
}

}  // namespace

void relayInit(const RelayConfig* c) {
  config = c;
  InitializeCriticalSection(&lock);
}

int relayLocalPort(const std::string& address, int serverPort) {
  if (serverPort < 1 || serverPort > 65535) return 0;
  in_addr parsed;
  if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return 0;
  if ((ntohl(parsed.s_addr) >> 24) != 127) return 0;  // the relay never leaves the loopback
  EnterCriticalSection(&lock);
  int port = 0;
  if (!stopped) {
    for (Listener* l : listeners)
      if (l->serverPort == serverPort && l->address == address) port = l->localPort;
    if (port == 0) {
      SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      sockaddr_in where = {};
      where.sin_family = AF_INET;
      where.sin_addr = parsed;
      where.sin_port = 0;
      int length = sizeof where;
      if (s != INVALID_SOCKET && bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
          listen(s, SOMAXCONN) == 0 &&
          getsockname(s, reinterpret_cast<sockaddr*>(&where), &length) == 0) {
        Listener* l = new Listener;
        l->address = address;
        l->serverPort = serverPort;
        l->localPort = ntohs(where.sin_port);
        l->sock = s;
        if (startThread(&acceptLoop, l)) {
          listeners.push_back(l);
          port = l->localPort;
        } else {
          closesocket(s);
          delete l;
        }
      } else if (s != INVALID_SOCKET) {
        closesocket(s);
      }
    }
  }
  LeaveCriticalSection(&lock);
  return port;
}

void relayStop() {
  EnterCriticalSection(&lock);
  stopped = true;
  for (Listener* l : listeners) closesocket(l->sock);
  for (Connection* c : connections) {
    shutdown(c->client, SD_BOTH);
    shutdown(c->upstream, SD_BOTH);
  }
  LeaveCriticalSection(&lock);
}

void relayResume() {
  EnterCriticalSection(&lock);
  stopped = false;
  listeners.clear();  // their accept loops end on their own, still holding their records
  LeaveCriticalSection(&lock);
}
