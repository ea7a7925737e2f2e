// A driver for the end-to-end tests of the game shield. The shield starts once per process,
// so each test runs this program with the game folder and a list of steps:
//   kvshield <folder> step...       the folder becomes baseDir; its Log\KVLauncher.log is used
//     env NAME VALUE                sets (VALUE "-": removes) a variable of this process
//     start                         startShield()
//     port P WAIT                   prints "port P -> X" for shieldLocalPort(P, WAIT)
//     ports N P WAIT                N threads ask at once; one "port P -> X" line each
//     poll P MS                     asks every 50 ms until the answer is not 0 (at most MS)
//     get N P PATH                  N threads: shieldLocalPort(P, 20000), then an HTTP GET of
//                                   PATH through the shield's address; one line each:
//                                   "get I STATUS-LINE | BYTES SHA256-OF-BODY"
//     echo P BYTES                  sends BYTES pattern bytes, half-closes, prints what
//                                   came back: "echo LENGTH SHA256"
//     stop                          stopShieldBeforeGame()
//     wait-stdin                    waits until standard input closes
//   kvshield hold PATH             opens PATH with no sharing until stdin closes ("held")
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/handles.h"
#include "base/log.h"
#include "base/process.h"
#include "base/sha256.h"
#include "base/wintext.h"
#include "launch/shield.h"

namespace {

std::mutex printLock;

void printLine(const std::string& line) {
  std::lock_guard<std::mutex> guard(printLock);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

SOCKET connectShield(int port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in where = {};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<u_short>(port));
  where.sin_addr.s_addr = inet_addr(shieldLocalAddress);
  if (connect(s, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

bool sendAll(SOCKET s, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    int n = send(s, data.data() + done, static_cast<int>(data.size() - done), 0);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string receiveAll(SOCKET s) {
  std::string out;
  char buffer[65536];
  for (;;) {
    int n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

std::string httpGet(int index, int serverPort, const std::string& path) {
  const int port = shieldLocalPort(serverPort, 20000);
  if (port < 1) return "get " + std::to_string(index) + " refused (port 0)";
  SOCKET s = connectShield(port);
  if (s == INVALID_SOCKET)
    return "get " + std::to_string(index) + " connect failed " + std::to_string(WSAGetLastError());
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + shieldLocalAddress +
                              "\r\nConnection: close\r\n\r\n";
  std::string reply;
  if (sendAll(s, request)) {
    shutdown(s, SD_SEND);
    reply = receiveAll(s);
  }
  closesocket(s);
  const size_t headEnd = reply.find("\r\n\r\n");
  const size_t lineEnd = reply.find("\r\n");
  if (headEnd == std::string::npos || lineEnd == std::string::npos)
    return "get " + std::to_string(index) + " bad reply of " + std::to_string(reply.size()) + " bytes";
  const std::string body = reply.substr(headEnd + 4);
  return "get " + std::to_string(index) + " " + reply.substr(0, lineEnd) + " | " +
         std::to_string(body.size()) + " " + sha256Hex(body.data(), body.size());
}

std::string pattern(size_t length) {
  std::string out(length, '\0');
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < length; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x);
  }
  return out;
}

std::set<DWORD> threadsOfThisProcess() {
  std::set<DWORD> ids;
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  if (!snapshot || !Thread32First(snapshot.get(), &entry)) return ids;
  do {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.insert(entry.th32ThreadID);
  } while (Thread32Next(snapshot.get(), &entry));
  return ids;
}

// Wine can kill a process that exits while one of its threads is itself ending (the shield
// worker ends just after it releases its waiters), so before exiting give the threads this
// run started a moment to finish. Threads that stay (the relay's) are left to the exit.
void letEndingThreadsEnd(const std::set<DWORD>& before) {
  const DWORD began = GetTickCount();
  for (DWORD id : threadsOfThisProcess()) {
    if (before.count(id) || id == GetCurrentThreadId()) continue;
    UniqueHandle thread(OpenThread(SYNCHRONIZE, FALSE, id));
    const DWORD spent = GetTickCount() - began;
    if (thread) WaitForSingleObject(thread.get(), spent < 200 ? 200 - spent : 0);
  }
}

int holdFile(const wchar_t* path) {
  UniqueHandle file = openFile(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  if (!file) {
    std::printf("cannot hold: %lu\n", GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  char c;
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got > 0) {
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 3 && std::wstring(argv[1]) == L"hold") return holdFile(argv[2]);
  if (argc < 2) return 2;
  baseDir = argv[1];
  openLog();
  openSha256Provider();
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  const std::set<DWORD> threadsAtStart = threadsOfThisProcess();
  for (int i = 2; i < argc; ++i) {
    const std::wstring step = argv[i];
    auto arg = [&](int k) { return i + k < argc ? std::wstring(argv[i + k]) : std::wstring(); };
    auto num = [&](int k) { return i + k < argc ? _wtoi(argv[i + k]) : 0; };
    if (step == L"env" && i + 2 < argc) {
      SetEnvironmentVariableW(argv[i + 1], arg(2) == L"-" ? nullptr : argv[i + 2]);
      i += 2;
    } else if (step == L"start") {
      startShield();
      printLine("started");
    } else if (step == L"port" && i + 2 < argc) {
      const int port = num(1);
      printLine("port " + std::to_string(port) + " -> " +
                std::to_string(shieldLocalPort(port, static_cast<unsigned long>(num(2)))));
      i += 2;
    } else if (step == L"ports" && i + 3 < argc) {
      const int n = num(1), port = num(2);
      const unsigned long wait = static_cast<unsigned long>(num(3));
      std::vector<std::thread> threads;
      for (int t = 0; t < n; ++t)
        threads.emplace_back([=] {
          printLine("port " + std::to_string(port) + " -> " + std::to_string(shieldLocalPort(port, wait)));
        });
      for (auto& t : threads) t.join();
      i += 3;
    } else if (step == L"poll" && i + 2 < argc) {
      const int port = num(1);
      const DWORD limit = static_cast<DWORD>(num(2));
      const DWORD began = GetTickCount();
      int answer = 0, tries = 0;
      do {
        if (tries++) Sleep(50);
        answer = shieldLocalPort(port, 20000);
      } while (answer == 0 && GetTickCount() - began < limit);
      printLine("poll " + std::to_string(port) + " -> " + std::to_string(answer) + " after " +
                std::to_string(tries) + " tries");
      i += 2;
    } else if (step == L"get" && i + 3 < argc) {
      const int n = num(1), port = num(2);
      const std::string path = wideToUtf8(arg(3));
      std::vector<std::thread> threads;
      for (int t = 0; t < n; ++t) threads.emplace_back([=] { printLine(httpGet(t, port, path)); });
      for (auto& t : threads) t.join();
      i += 3;
    } else if (step == L"echo" && i + 2 < argc) {
      const int port = shieldLocalPort(num(1), 20000);
      const std::string data = pattern(static_cast<size_t>(num(2)));
      SOCKET s = port > 0 ? connectShield(port) : INVALID_SOCKET;
      std::string reply;
      if (s != INVALID_SOCKET) {
        if (sendAll(s, data)) {
          shutdown(s, SD_SEND);
          reply = receiveAll(s);
        }
        closesocket(s);
      }
      printLine("echo " + std::to_string(reply.size()) + " " + sha256Hex(reply.data(), reply.size()));
      i += 2;
    } else if (step == L"wait-stdin") {
      char c;
      DWORD got = 0;
      while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got > 0) {
      }
    } else if (step == L"stop") {
      stopShieldBeforeGame();
      printLine("stopped");
    } else {
      printLine("unknown step " + wideToUtf8(step));
      return 2;
    }
  }
  letEndingThreadsEnd(threadsAtStart);
  return 0;
}
