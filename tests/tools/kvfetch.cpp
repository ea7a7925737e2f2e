// A Windows helper the end-to-end tests run under wine against a test patch server. Every
// command takes the game folder first (its log is Log\KVLauncher.log there):
//   kvfetch manifest <folder> <host> <port>
//       fetchManifest; prints "status <n> size <n> sha256 <hex>" or "error: <text>"
//   kvfetch get <folder> <host> <port> <path> [--head] [--connect-ms N] [--receive-ms N]
//       one raw request; prints the status, Content-Length, Location and body size
//   kvfetch probe <folder> <host> <port>          probeServer; prints "answers" or "silent"
//   kvfetch download <folder> <host> <port> [options] <digest> <size> <path> [...]
//       downloadFile for each entry in turn into its temporary file, then moves it to the
//       final path; prints "ok <path>" or "failed <path>: <error>" per entry
//       --keepalive      one kept connection for all entries (slot 0)
//       --packed         the packed content's temporary file; nothing is moved
//       --keep-temp      leave the verified temporary file where it is
//       --cancel-at N    set the cancel event once the temporary file holds N bytes
//       --pause-ms N     wait between entries (lets a kept connection go idle)
//       --dl             through the download server: DlHost = host, DlPort = port
//       --dl2 NAME       the same with DlHost2 = NAME
// Exit code 0 when everything succeeded, 1 otherwise, 2 for a bad command line.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/sha256.h"
#include "base/wintext.h"
#include "update/transfer/download.h"
#include "launch/shield.h"
#include "update/transfer/http.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int commandManifest(const LauncherSettings& settings) {
  std::string body;
  const TransferResult r = fetchManifest(settings, body);
  if (!r.done() && r.outcome != TransferOutcome::HttpStatus) {
    say("status " + std::to_string(r.status) + " error: " + r.text);
    return 1;
  }
  say("status " + std::to_string(r.status) + " size " + std::to_string(body.size()) + " sha256 " +
      sha256Hex(body.data(), body.size()));
  return 0;
}

int commandGet(const LauncherSettings& settings, const std::vector<std::wstring>& args) {
  if (args.empty()) return 2;
  const std::wstring path = args[0];
  const wchar_t* verb = L"GET";
  DWORD connectMs = 5000, receiveMs = 30000;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == L"--head") verb = L"HEAD";
    else if (args[i] == L"--connect-ms" && i + 1 < args.size()) connectMs = _wtoi(args[++i].c_str());
    else if (args[i] == L"--receive-ms" && i + 1 < args.size()) receiveMs = _wtoi(args[++i].c_str());
    else return 2;
  }
  HttpRequest request;
  if (!request.openRequest(settings.host, settings.port, verb, path, connectMs, receiveMs) ||
      !request.sendRequest()) {
    say("error: " + request.lastErrorText());
    return 1;
  }
  say("status " + std::to_string(request.status));
  uint64_t length = 0;
  say(request.contentLength(length) ? "content-length " + std::to_string(length) : "content-length none");
  std::string location;
  if (request.queryHeader(WINHTTP_QUERY_LOCATION, location)) say("location " + location);
  std::vector<char> buffer(65536);
  uint64_t total = 0;
  for (;;) {
    const long got = request.readBody(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (got < 0) {
      say("error: read: " + request.lastErrorText());
      return 1;
    }
    if (got == 0) break;
    total += static_cast<uint64_t>(got);
  }
  say("body " + std::to_string(total));
  return 0;
}

int commandDownload(LauncherSettings& settings, const std::vector<std::wstring>& args) {
  bool keepAlive = false, packed = false, keepTemp = false, useDl = false;
  uint64_t cancelAt = UINT64_MAX;
  DWORD pauseMs = 0;
  std::vector<ManifestFile> entries;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::wstring& a = args[i];
    if (a == L"--keepalive") keepAlive = true;
    else if (a == L"--packed") packed = true;
    else if (a == L"--keep-temp") keepTemp = true;
    else if (a == L"--pause-ms" && i + 1 < args.size()) pauseMs = _wtoi(args[++i].c_str());
    else if (a == L"--cancel-at" && i + 1 < args.size()) cancelAt = _wcstoui64(args[++i].c_str(), nullptr, 10);
    else if (a == L"--dl" || (a == L"--dl2" && i + 1 < args.size())) {
      if (a == L"--dl2") settings.dlHost2 = args[++i];
      if (!useDl) {
        settings.dlHost = settings.host;
        settings.dlPort = settings.port;
        settings.host = L"127.0.0.1";
        settings.port = 9;  // nothing may come from the patch server
      }
      useDl = true;
    } else if (i + 2 < args.size()) {
      entries.push_back(
          makeManifestFile(wideToUtf8(a), _wcstoui64(args[i + 1].c_str(), nullptr, 10), "-", wideToUtf8(args[i + 2])));
      i += 2;
    } else {
      return 2;
    }
  }
  if (entries.empty()) return 2;

  HANDLE cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  KeptConnection kept(0);
  const uint32_t connectionsBefore = connectionCounters[0].load();
  int failures = 0;
  for (const ManifestFile& e : entries) {
    if (&e != &entries.front() && pauseMs) Sleep(pauseMs);
    const std::wstring temp = downloadTempPath(e, packed);
    const std::wstring final = baseDirPathAscii(e.path);
    uint64_t last = 0, drops = 0;
    bool any = false;
    DownloadProgress progress = [&](uint64_t bytes) {
      if (any && last > 0 && bytes == 0) ++drops;
      any = true;
      last = bytes;
      if (bytes >= cancelAt) SetEvent(cancel);
    };
    if (!packed) ensureParentDir(final);
    const TransferResult r = downloadFile(settings, e, temp, cancel, progress, keepAlive ? &kept : nullptr, useDl);
    say("progress " + std::string(e.path) + " last " + std::to_string(last) + " drops " + std::to_string(drops));
    if (!r.done()) {
      say("failed " + std::string(e.path) + ": " + r.text);
      ++failures;
      continue;
    }
    if (!packed && !keepTemp &&
        !MoveFileExW(temp.c_str(), final.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      say("failed " + std::string(e.path) + ": replace: " + errorText(GetLastError()));
      ++failures;
      continue;
    }
    say("ok " + std::string(e.path));
  }
  kept.close();
  CloseHandle(cancel);
  if (keepAlive) say("connections " + std::to_string(connectionCounters[0].load() - connectionsBefore));
  return failures ? 1 : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 5) return 2;
  const std::wstring verb = argv[1];
  baseDir = argv[2];
  openLog();
  openSha256Provider();
  openHttpSession();
  setPortLookup(shieldPortFor);
  LauncherSettings settings;
  settings.host = argv[3];
  settings.port = _wtoi(argv[4]);
  settings.dlHost.clear();
  settings.dlHost2.clear();
  std::vector<std::wstring> rest(argv + 5, argv + argc);
  if (verb == L"manifest") return commandManifest(settings);
  if (verb == L"get") return commandGet(settings, rest);
  if (verb == L"probe") {
    say(probeServer(settings.host, settings.port) ? "answers" : "silent");
    return 0;
  }
  if (verb == L"download") return commandDownload(settings, rest);
  return 2;
}
