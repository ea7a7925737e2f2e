#include <gtest/gtest.h>
#include <winsock2.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "base/settings.h"
#include "support/log_watch.h"
#include "update/transfer/http.h"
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

namespace {

// A server on 127.0.0.1 answering every request with "ok" and closing, on a thread of its
// own until it goes.
class TinyServer {
 public:
  TinyServer() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof at;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
      return;
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const SOCKET client = accept(listener_, nullptr, nullptr);
        if (client == INVALID_SOCKET) return;  // closed
        char request[4096];
        recv(client, request, sizeof request, 0);
        const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        send(client, answer, sizeof answer - 1, 0);
        closesocket(client);
      }
    });
  }
  ~TinyServer() {
    closesocket(listener_);
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }

 private:
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace

// WinHTTP resolves a mirror's name again as it connects, so a name may pass the probe and
// lead elsewhere then: the address each connection reached is judged by the same rule. Here
// the mirror is on this machine while the patch server is behind the shield (elsewhere).
TEST(MirrorSet, ConnectionsToARefusedAddressFailAndDropTheMirror) {
  openHttpSession();
  TinyServer server;
  ASSERT_NE(server.port(), 0);
  LauncherSettings settings;
  settings.host = shieldLocalAddressW;
  const MirrorAddress mirror{"127.0.0.1", server.port()};
  const std::string name = mirrorName(mirror);
  const struct {
    bool patchServerLocal;
    bool refused;
  } cases[] = {{true, false}, {false, true}};
  for (const auto& c : cases) {
    MirrorSet set(settings, {mirror});
    set.judgeConnections(c.patchServerLocal);
    LogWatch watch;
    std::string body;
    const TransferResult result =
        fetchSmallFile(L"127.0.0.1", server.port(), false, L"/blob/x", 100, body, nullptr, 0);
    if (!c.refused) {
      EXPECT_TRUE(result.done()) << result.text;
      EXPECT_EQ(body, "ok");
      EXPECT_EQ(set.choose({}).mirror, 0);
      continue;
    }
    EXPECT_EQ(result.outcome, TransferOutcome::Transport);
    EXPECT_EQ(result.text, "connected to 127.0.0.1, this machine, while the patch server is elsewhere; refused");
    EXPECT_TRUE(logged(watch.messages(), "mirror " + name +
                                             ": connected to 127.0.0.1, this machine, while the patch server is "
                                             "elsewhere; not used in this run"));
    EXPECT_EQ(set.choose({}).mirror, MirrorBook::kPatchServer);
  }
  // Without a set that judges it, a host is reached as always.
  std::string body;
  EXPECT_TRUE(fetchSmallFile(L"127.0.0.1", server.port(), false, L"/", 100, body, nullptr, 0).done());
}
