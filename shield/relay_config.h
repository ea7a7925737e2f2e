// The stand-in shield's configuration: radirERO32.ini beside the library, with the
// environment variable KV_SHIELD_UPSTREAM taking the place of [Relay] Upstream. Read once,
// when the library is loaded.
#pragma once
#include <windows.h>

#include <map>
#include <set>
#include <string>

struct RelayTarget {
  std::string host;
  int port = 0;  // 0: the server port itself
};

struct RelayConfig {
  std::string listen;                   // address the relay listens on
  std::string defaultHost = "127.0.0.1";  // upstream of every port without its own target
  std::map<int, RelayTarget> targets;   // server port -> upstream host and port
  std::wstring folder;                  // the library's folder

  // Test switches: each makes one path of the caller's handling reachable.
  bool hasStartResult = false;
  int startResult = 150;
  bool hasRunState = false;
  int runState = 150;
  DWORD lateMs = 0;        // reports "starting" (100) until this long after clinkStart
  DWORD startDelayMs = 0;  // clinkStart takes this long
  bool refuse = false;     // clinkStart refuses: nothing listens, run state -1
  bool hasPortAnswer = false;
  int portAnswer = 0;      // dunGetCurrentTCPPort answers this instead of a relay port
  std::set<std::string> faults;  // entry points that fault with an access violation
  std::wstring tracePath;  // one line per call, empty for none
  bool probeLoad = false;  // at load, try to open the library file for writing and deleting
};

// "HOST", "PORT=HOST:PORT2", "PORT=PORT2" or "PORT=HOST", separated by commas or blanks.
// False (and config unchanged in part) on a malformed item.
bool parseUpstream(const std::string& text, RelayConfig& config);
RelayConfig loadRelayConfig(HMODULE self);
