#include "relay_config.h"

#include <cstdlib>
#include <vector>

#include "kv_config.h"

namespace {

bool parsePort(const std::string& text, int& port) {
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  port = value;
  return true;
}

bool isAllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::vector<std::string> splitItems(const std::string& text) {
  std::vector<std::string> items;
  std::string current;
  for (char c : text) {
    if (c == ',' || c == ' ' || c == '\t' || c == ';') {
      if (!current.empty()) items.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) items.push_back(current);
  return items;
}

std::wstring readString(const std::wstring& ini, const wchar_t* section, const wchar_t* key) {
  wchar_t buffer[2048];
  DWORD n = GetPrivateProfileStringW(section, key, L"", buffer, 2048, ini.c_str());
  return std::wstring(buffer, n);
}

std::string narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

bool readInt(const std::wstring& ini, const wchar_t* key, int& value) {
  std::string text = narrow(readString(ini, L"Test", key));
  if (text.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end != 0) return false;
  value = static_cast<int>(v);
  return true;
}

}  // namespace

bool parseUpstream(const std::string& text, RelayConfig& config) {
  for (const std::string& item : splitItems(text)) {
    size_t eq = item.find('=');
    if (eq == std::string::npos) {
      config.defaultHost = item;
      continue;
    }
    int serverPort = 0;
    if (!parsePort(item.substr(0, eq), serverPort)) return false;
    std::string right = item.substr(eq + 1);
    RelayTarget target;
    if (isAllDigits(right)) {
      if (!parsePort(right, target.port)) return false;
    } else {
      size_t colon = right.rfind(':');
      if (colon == std::string::npos) {
        target.host = right;
      } else {
        target.host = right.substr(0, colon);
        if (!parsePort(right.substr(colon + 1), target.port)) return false;
      }
      if (target.host.empty()) return false;
    }
    config.targets[serverPort] = target;
  }
  return true;
}

RelayConfig loadRelayConfig(HMODULE self) {
  RelayConfig config;
  config.listen = KV_SHIELD_LOCAL_ADDRESS;
  wchar_t module[MAX_PATH];
  DWORD n = GetModuleFileNameW(self, module, MAX_PATH);
  std::wstring path(module, n < MAX_PATH ? n : 0);
  size_t cut = path.rfind(L'\\');
  config.folder = cut == std::wstring::npos ? L"." : path.substr(0, cut);
  const std::wstring ini = config.folder + L"\\radirERO32.ini";

  std::string listen = narrow(readString(ini, L"Relay", L"Listen"));
  if (!listen.empty()) config.listen = listen;
  std::string upstream = narrow(readString(ini, L"Relay", L"Upstream"));
  wchar_t env[2048];
  DWORD e = GetEnvironmentVariableW(L"KV_SHIELD_UPSTREAM", env, 2048);
  if (e > 0 && e < 2048) upstream = narrow(std::wstring(env, e));
  parseUpstream(upstream, config);

  config.hasStartResult = readInt(ini, L"StartResult", config.startResult);
  config.hasRunState = readInt(ini, L"RunState", config.runState);
  int value = 0;
  if (readInt(ini, L"LateMs", value) && value > 0) config.lateMs = static_cast<DWORD>(value);
  if (readInt(ini, L"StartDelayMs", value) && value > 0) config.startDelayMs = static_cast<DWORD>(value);
  config.refuse = readInt(ini, L"Refuse", value) && value != 0;
  config.hasPortAnswer = readInt(ini, L"PortAnswer", config.portAnswer);
  for (const std::string& name : splitItems(narrow(readString(ini, L"Test", L"Fault"))))
    config.faults.insert(name);
  std::wstring trace = readString(ini, L"Test", L"Trace");
  if (!trace.empty())
    config.tracePath = (trace.find(L':') != std::wstring::npos || trace[0] == L'\\')
                           ? trace
                           : config.folder + L"\\" + trace;
  config.probeLoad = readInt(ini, L"ProbeLoad", value) && value != 0;
  return config;
}
